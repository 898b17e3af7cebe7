// The process's environment, for a library that would read settings from it that
// only the request may give.
#pragma once

namespace lspx {

// Removes every variable whose name starts with `prefix`, as the platform compares
// names (exactly on POSIX; regardless of case on Windows, as getenv finds them).
void RemoveEnvironmentVariables(const char* prefix);

}  // namespace lspx
