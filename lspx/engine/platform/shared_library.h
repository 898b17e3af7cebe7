// Loading a library while the engine runs, where only some transfers need it (the
// PostgreSQL client library), so that the others neither load it nor need it
// installed.
#pragma once

#include <string>

namespace lspx {

// The file name the platform gives version `version` of library `stem`: "pq", 5
// is "libpq.so.5" on POSIX, "libpq.dll" on Windows, whose name holds no version.
std::string SharedLibraryName(const std::string& stem, int version);

// Loads the library `name` (a SharedLibraryName) for the life of the process: it is
// never unloaded. On POSIX the loader's own search finds it; on Windows the folder
// of the module this code is in comes first, then the application's folder and the
// system's, never the current folder or PATH. Returns its handle, or null with the
// system's words, which name the file, in *error.
void* LoadSharedLibrary(const std::string& name, std::string* error);

// What a user does about a library the engine cannot load, as one sentence: on
// POSIX install the Debian package `package` names; on Windows the library ships
// beside lspx.dll, so the installation is what is broken.
std::string SharedLibraryRemedy(const std::string& package);

// The address of `symbol` in `library`, or null when it has none.
void* SharedLibrarySymbol(void* library, const char* symbol);

}  // namespace lspx
