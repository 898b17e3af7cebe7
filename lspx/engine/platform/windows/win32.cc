/*
 * Turns Windows error codes into short UTF-8 phrases, and UTF-8 names into wide ones. WindowsWords
 * passes the system's message through Utf8Of; WidePath converts the other way and fails on
 * malformed input, where Utf8Of substitutes. None of them keeps state between calls.
 */
#include "engine/platform/windows/win32.h"

#include <vector>

namespace lspx {

std::string WindowsWords(DWORD code) {
  // The system's words for these name neither the cause nor what to do.
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return kInUse;
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own allocation in text, hence the cast
  // and the LocalFree below.
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                     reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (length > 0 && text != nullptr) words = Utf8Of(text, static_cast<int>(length));
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                            words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  if (words.empty()) words = "Error " + std::to_string(code);
  return words;
}

bool WidePath(const std::string& utf8, std::wstring* wide, size_t room) {
  std::wstring name;
  if (!utf8.empty()) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                     static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) return false;
    name.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                        static_cast<int>(utf8.size()), name.data(), length);
  }
  for (wchar_t& c : name) {
    if (c == L'/') c = L'\\';
  }
  // MAX_PATH, 260, counts the terminating null: 247 characters with a room of 12 make 259 and stay
  // plain, 248 make 260 and go on to the prefix.
  if (name.size() + room < MAX_PATH || name.rfind(L"\\\\?\\", 0) == 0) {
    *wide = name;
    return true;
  }
  // The prefix turns off the system's own reading of the name, so the name is made
  // full (and "." and ".." taken out) first.
  DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::vector<wchar_t> full(size);
  size = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  // The sizing call counts the null and this one does not, so a result as large as the buffer
  // means the full name grew in between.
  if (size == 0 || size >= full.size()) return false;
  std::wstring path(full.data(), size);
  // Device names also start with two backslashes, so they are tested before shares:
  // \\server\share\a becomes \\?\UNC\server\share\a.
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
    *wide = path;
  } else if (path.rfind(L"\\\\", 0) == 0) {
    *wide = L"\\\\?\\UNC\\" + path.substr(2);
  } else {
    *wide = L"\\\\?\\" + path;
  }
  return true;
}

std::string Utf8Of(const wchar_t* wide, int length) {
  if (length <= 0) return "";
  // Given an explicit length, the call adds no terminating null, so size fits the string exactly.
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "";
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace lspx
