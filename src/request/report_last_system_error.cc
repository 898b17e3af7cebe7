/*
 * Turns the last error code into one printed message, choosing its form by whether there is a code
 * and a system text for it.
 */
#include "request/report_last_system_error.h"

#include <cstdio>

#include "common/platform.h"

void ReportLastSystemError(const char* what) {
  // Read first, because later system calls may replace the thread's value.
  DWORD code = GetLastError();
  if (code == 0) {
    printf("%s failed with an Unknown error", what);
    return;
  }
  // The text is printed as the system gives it, insert markers included.
  LPSTR text = nullptr;
  // The system allocates the buffer and stores its address in `text`, hence the cast and the
  // LocalFree.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (length > 0 && text != nullptr) {
    printf("%s failed with return code %d: %s\n\r", what, static_cast<int>(code), text);
    LocalFree(text);
    return;
  }
  printf("%s failed with return code %d: Unknown error\n\r", what,
         static_cast<int>(code));
}
