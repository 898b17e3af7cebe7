// The class registry: the file that maps class identifiers to in-process server
// libraries, read the way COM reads InprocServer32 keys.
#pragma once

#include <string>

#include "compat.h"

namespace compat {

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case) into *guid.
bool ParseGuid(const std::string& text, GUID* guid);

// The registry file: COM_CLASS_REGISTRY when set and not empty, otherwise
// classes.reg in the directory of the running executable.
std::string ClassRegistryPath();

// Finds the library registered for `clsid` in the registry file at `registry_path`.
// Lines are "{CLSID} = /path/to/library.so"; blank lines and lines starting with '#'
// are ignored; a relative library path is relative to the registry file's directory.
// Returns false when the file cannot be read or does not list the class.
bool FindServerLibrary(const std::string& registry_path, REFCLSID clsid,
                       std::string* library);

}  // namespace compat
