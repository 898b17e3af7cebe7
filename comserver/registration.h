// Registration of an in-process server's classes the way regsvr32 asks for it:
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 naming the server's own file. Built
// for Windows only, where the registry is how COM finds a server.
#pragma once

#include "common/platform.h"

namespace comserver {

// Registers each of the `count` classes as served by the module that holds this
// code, apartment-threaded. E_ACCESSDENIED when a key cannot be written.
HRESULT RegisterClasses(const CLSID* const* classes, size_t count);

// Removes the classes' keys; keys already gone are no failure.
HRESULT UnregisterClasses(const CLSID* const* classes, size_t count);

}  // namespace comserver
