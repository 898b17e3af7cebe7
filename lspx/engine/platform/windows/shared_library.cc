// Loading a DLL by its full name, never through the current folder or PATH, where
// anyone who can write a file could plant one of the same name.
#include "engine/platform/shared_library.h"

#include "engine/platform/windows/win32.h"

namespace lspx {

namespace {

// The folder of the module this code is linked into (lspx.dll), with its last '\'.
std::wstring ModuleFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ModuleFolder), &module)) {
    return L"";
  }
  std::wstring name(32768, L'\0');
  DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
  if (length == 0 || length >= name.size()) return L"";
  name.resize(length);
  size_t slash = name.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : name.substr(0, slash + 1);
}

}  // namespace

std::string SharedLibraryName(const std::string& stem, int) {
  return "lib" + stem + ".dll";
}

std::string SharedLibraryRemedy(const std::string&) {
  return "Install TRNBATCH again: its libraries belong beside lspx.dll.";
}

void* LoadSharedLibrary(const std::string& name, std::string* error) {
  std::wstring wide;
  if (!WidePath(name, &wide)) {
    *error = name + ": " + WindowsWords(GetLastError());
    return nullptr;
  }
  // Beside this module first: what it needs in turn is found in its own folder.
  std::wstring folder = ModuleFolder();
  HMODULE library = nullptr;
  if (!folder.empty()) {
    library = LoadLibraryExW(
        (folder + wide).c_str(), nullptr,
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  }
  if (library == nullptr) {
    library = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  }
  if (library == nullptr) *error = name + ": " + WindowsWords(GetLastError());
  return library;
}

void* SharedLibrarySymbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

}  // namespace lspx
