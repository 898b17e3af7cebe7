#include "engine/platform/environment.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/platform/windows/win32.h"

namespace lspx {

void RemoveEnvironmentVariables(const char* prefix) {
  std::wstring wide_prefix;
  if (!WidePath(prefix, &wide_prefix)) return;
  std::vector<std::wstring> names;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return;
  // Entries are "NAME=value" one after another; those of the drives' current folders
  // start with '='.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const wchar_t* equals = wcschr(entry + 1, L'=');
    if (equals == nullptr || static_cast<size_t>(equals - entry) < wide_prefix.size())
      continue;
    if (CompareStringOrdinal(entry, static_cast<int>(wide_prefix.size()),
                             wide_prefix.c_str(), static_cast<int>(wide_prefix.size()),
                             TRUE) == CSTR_EQUAL) {
      names.emplace_back(entry, static_cast<size_t>(equals - entry));
    }
  }
  FreeEnvironmentStringsW(block);
  // The C runtime keeps a copy that getenv reads: both lose the variable.
  for (const std::wstring& name : names) {
    _wputenv_s(name.c_str(), L"");
    SetEnvironmentVariableW(name.c_str(), nullptr);
  }
}

}  // namespace lspx
