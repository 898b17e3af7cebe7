#include "common/automation_string.h"

#include <vector>

BSTR ToAutomationString(const char* text) {
  // The length counts the terminator, which SysAllocStringLen supplies itself.
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  BSTR string = SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
  if (string == nullptr) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, text, -1, string, length);
  return string;
}

std::string ToNarrowText(BSTR text) {
  if (text == nullptr) return std::string();
  // Convert up to the first null character, terminator included; the buffer is
  // sized by the conversion itself, since one UTF-16 unit may need several bytes.
  int characters = lstrlenW(text) + 1;
  int size =
      WideCharToMultiByte(CP_ACP, 0, text, characters, nullptr, 0, nullptr, nullptr);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1);
  buffer[0] = '\0';
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, text, characters, buffer.data(), size, nullptr,
                        nullptr);
  }
  return std::string(buffer.data());
}
