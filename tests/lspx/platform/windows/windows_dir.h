// A folder of the test's own under the user's temporary folder, removed with all it
// holds at the end (long names too), and the wide calls the Windows tests check with.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/platform/windows/win32.h"

inline std::wstring Wide(const std::string& utf8) {
  std::wstring wide;
  lspx::WidePath(utf8, &wide);
  return wide;
}

class WindowsDir {
 public:
  WindowsDir() {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    static int counter = 0;
    std::wstring name = std::wstring(base, length) + L"lspx-test-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter);
    CreateDirectoryW(name.c_str(), nullptr);
    path_ = lspx::Utf8Of(name.data(), static_cast<int>(name.size()));
  }
  // Through the \\?\ form, so that names past MAX_PATH inside go too.
  ~WindowsDir() { Remove(L"\\\\?\\" + Wide(path_)); }

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }

  std::string Write(const std::string& name, const std::string& text) const {
    HANDLE file = CreateFileW(Wide(File(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return File(name);
  }
  // The file's bytes; "(none)" when it cannot be opened.
  std::string Read(const std::string& name) const {
    HANDLE file = CreateFileW(Wide(File(name)).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
      text.append(buffer, got);
    CloseHandle(file);
    return text;
  }
  // The names in the folder `name` (the test's own folder by default), sorted.
  std::vector<std::string> Names(const std::string& name = "") const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    std::wstring pattern = Wide((name.empty() ? path_ : File(name)) + "\\*");
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring entry = found.cFileName;
      if (entry != L"." && entry != L"..")
        names.push_back(lspx::Utf8Of(entry.data(), static_cast<int>(entry.size())));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static void Remove(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring entry = found.cFileName;
        if (entry == L"." || entry == L"..") continue;
        std::wstring full = folder + L"\\" + entry;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(full);
        } else {
          SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
  }

  std::string path_;
};
