// The one place where POSIX errors become Win32 error codes.
#pragma once

#include "compat.h"

namespace compat {

// The Win32 code for `error` (an errno value) from an operation on `path`: a missing
// file in an existing directory is ERROR_FILE_NOT_FOUND, a missing directory on the
// way to it ERROR_PATH_NOT_FOUND. `path` may be null when no file is involved.
DWORD Win32ErrorFromErrno(int error, const char* path);

// Sets the thread's last error from `error` as above.
void SetLastErrorFromErrno(int error, const char* path);

}  // namespace compat
