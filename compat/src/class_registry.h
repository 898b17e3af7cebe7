// The class registry: the file that maps class identifiers to in-process server
// libraries, read the way COM reads InprocServer32 keys.
#pragma once

#include <string>

#include "compat.h"

namespace compat {

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case) into *guid.
bool ParseGuid(const std::string& text, GUID* guid);

// The registry file for a run: `setting` (COM_CLASS_REGISTRY) when not null or
// empty, whether or not its file exists; otherwise classes.reg in
// `executable_directory` when that file exists; otherwise `installed`, taken
// relative to `executable_directory` unless absolute. With `installed` empty the
// search ends at classes.reg beside the executable.
std::string SearchClassRegistry(const char* setting,
                                const std::string& executable_directory,
                                const std::string& installed);

// SearchClassRegistry for this process: COM_CLASS_REGISTRY, the directory of the
// running executable (through /proc/self/exe, so symbolic links are followed) and
// the installed tree's registry fixed when compat was built.
std::string ClassRegistryPath();

// Finds the library registered for `clsid` in the registry file at `registry_path`.
// Lines are "{CLSID} = /path/to/library.so"; blank lines and lines starting with '#'
// are ignored; a relative library path is relative to the registry file's directory.
// Returns false when the file cannot be read or does not list the class.
bool FindServerLibrary(const std::string& registry_path, REFCLSID clsid,
                       std::string* library);

}  // namespace compat
