#include "request/resolve_request_file.h"

#include <cstring>
#include <vector>

#include "common/automation_string.h"
#include "request/report_last_system_error.h"

namespace {

const char kOpenStep[] = "\nOpen of transfer request";

// A name longer than two characters whose second byte is a colon and third a
// backslash. The length counts characters of the ANSI code page.
bool IsDriveQualified(const char* name) {
  int characters = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0) - 1;
  return characters > 2 && name[1] == ':' && name[2] == '\\';
}

bool OpenForReading(const char* name, BSTR* file) {
  HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ReportLastSystemError(kOpenStep);
    return false;
  }
  CloseHandle(handle);
  *file = ToAutomationString(name);
  return true;
}

bool SearchForFile(const char* name, BSTR* file) {
  std::vector<char> buffer(MAX_PATH + 1, '\0');
  LPSTR file_part = nullptr;
  DWORD length = SearchPathA(nullptr, name, nullptr, MAX_PATH, buffer.data(), &file_part);
  if (length > MAX_PATH) {
    // The full path is longer than MAX_PATH: the search said the size it needs.
    buffer.assign(length + 1, '\0');
    DWORD needed = length;
    length = SearchPathA(nullptr, name, nullptr, needed, buffer.data(), &file_part);
    if (length >= needed) length = 0;  // changed between the two searches
  }
  if (length == 0) {
    ReportLastSystemError(kOpenStep);
    return false;
  }
  buffer[length] = '\0';
  *file = ToAutomationString(buffer.data());
  return true;
}

}  // namespace

bool ResolveRequestFile(const char* name, BSTR* file) {
  *file = nullptr;
  if (IsDriveQualified(name)) return OpenForReading(name, file);
  return SearchForFile(name, file);
}
