// Registration of an in-process server's classes the way regsvr32 asks for it:
// CLSID\{...}\InprocServer32 naming the server's own file, apartment-threaded. Built
// for Windows only, where the registry is how COM finds a server.
#pragma once

#include "common/platform.h"

namespace comserver {

// Where the classes are written: HKEY_CLASSES_ROOT (COM's merged view, written
// through to the machine's classes), or the classes of the machine or of the
// current user alone (HKLM or HKCU \Software\Classes).
enum class ClassScope { kMerged, kMachine, kUser };

// Registers each of the `count` classes as served by the module that holds this
// code. E_ACCESSDENIED when a key cannot be written; what was written before then
// is taken back, so that a failure leaves the registry as it was.
HRESULT RegisterClasses(const CLSID* const* classes, size_t count,
                        ClassScope scope = ClassScope::kMerged);

// Takes back what RegisterClasses wrote: each class's InprocServer32 key where it
// names this module (a class another server has taken over since is left alone),
// and its CLSID key when nothing else is left in it. Keys already gone are no
// failure.
HRESULT UnregisterClasses(const CLSID* const* classes, size_t count,
                          ClassScope scope = ClassScope::kMerged);

}  // namespace comserver
