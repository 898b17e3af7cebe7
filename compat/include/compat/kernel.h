// Kernel services: code pages, files and the search path, errors and their texts,
// the tick count.
#pragma once

#include <cstdarg>

#include "compat/types.h"

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Code pages. The ANSI code page is UTF-8 here.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// Win32 error codes that this layer produces.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// File access, sharing, disposition and attributes.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Message formatting.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD LANG_USER_DEFAULT = 0x400;

extern "C" {

// UTF-8 (CP_ACP, CP_UTF8) to UTF-16. `length` -1 converts through the terminator.
// Ill-formed input becomes U+FFFD, one for each maximal ill-formed subpart. With
// `capacity` 0 returns the units needed; 0 on failure, with the last error set
// (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER).
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int length,
                        LPWSTR buffer, int capacity);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD. A default character is not
// allowed for UTF-8 (ERROR_INVALID_PARAMETER), as on Windows.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH text, int length,
                        LPSTR buffer, int capacity, LPCCH default_char,
                        LPBOOL used_default);
// Characters before the first null; 0 for null.
int lstrlenW(LPCWSTR text);

// Milliseconds of a monotonic clock, wrapping at 32 bits.
DWORD GetTickCount();

// Opens a file that exists (OPEN_EXISTING; any other disposition fails with
// ERROR_INVALID_PARAMETER). The share mode is not enforced here: POSIX has none.
// Opening a directory fails with ERROR_ACCESS_DENIED, as on Windows.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                   HANDLE template_file);
BOOL CloseHandle(HANDLE handle);
// Finds `name` (with no path list: the executable's directory, the current directory,
// then each PATH entry; absolute names and ./ ../ names as they are) and stores its
// full, lexically normalised path. Returns the length stored, or when `capacity` is
// too small the size needed including the terminator; 0 when not found (last error
// ERROR_FILE_NOT_FOUND, also for a missing directory; ERROR_FILENAME_EXCED_RANGE for
// a name too long for the file system).
DWORD SearchPathA(LPCSTR path_list, LPCSTR name, LPCSTR extension, DWORD capacity,
                  LPSTR buffer, LPSTR* file_part);

DWORD GetLastError();
void SetLastError(DWORD code);
// Only FORMAT_MESSAGE_FROM_SYSTEM: the layer's own one-sentence text for `message_id`,
// ending in CR LF. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really an LPSTR*
// that receives a LocalAlloc'd text. Returns the characters stored, 0 (last error
// ERROR_MR_MID_NOT_FOUND) for a code without a text.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id,
                     LPSTR buffer, DWORD size, va_list* arguments);
// Frees memory from FormatMessageA; returns null on success.
HLOCAL LocalFree(HLOCAL memory);

// The process's command line as one text, the arguments it was started with quoted
// as Windows splits them; the same buffer on every call, which the caller may
// overwrite. Empty where the system does not tell it.
LPSTR GetCommandLineA();
LPWSTR GetCommandLineW();

// Fills `length` bytes at `memory` with zeros, in a way the compiler cannot drop as a
// dead store (for secrets about to be freed). Returns `memory`.
PVOID SecureZeroMemory(PVOID memory, SIZE_T length);

}  // extern "C"
