// What every Windows service of the seam shares: the system's words for an error,
// and names in UTF-8 turned into the wide names the system's calls take.
#pragma once

#include <windows.h>

#include <string>

#include "engine/platform/system_error.h"

namespace lspx {

// The system's words for `code` in UTF-8, without the full stop and line break
// FormatMessage ends them with: "Access is denied". "Error 1234" where it has none;
// kInUse for a sharing or lock violation.
std::string WindowsWords(DWORD code);
inline SystemError WindowsError(DWORD code) { return SystemError(WindowsWords(code)); }

// A folder where a file is wanted: the same words as on POSIX, where Windows has only
// "Access is denied" for it.
constexpr const char* kIsAFolder = "Is a directory";
// A file another program holds open without sharing what the call needs.
constexpr const char* kInUse = "another program has it open";

// `utf8` as the wide name the file calls take: '/' as '\', and where it (with `room`
// more characters, for a name made from it) passes MAX_PATH - 1 characters, the full
// name with the \\?\ (or \\?\UNC\) prefix that lifts the limit. False, with
// ERROR_NO_UNICODE_TRANSLATION as the last error, when `utf8` is not UTF-8.
bool WidePath(const std::string& utf8, std::wstring* wide, size_t room = 0);

// Wide text as UTF-8 (an unpaired surrogate as U+FFFD).
std::string Utf8Of(const wchar_t* wide, int length);

}  // namespace lspx
