/*
 * Writes and removes the InprocServer32 keys that lead COM to the module this code is linked into.
 * Both public calls first find the module's path and stop with E_UNEXPECTED, the registry
 * untouched, when it cannot be had. Registering undoes its work through the same Unregister that
 * UnregisterClasses uses, which deletes a server key only where it names that path.
 */
#include "comserver/registration.h"

#include <string>

namespace comserver {

namespace {

// The address of a function in this module finds the module itself, where a null name would give
// the process's executable. The reference count stays unchanged, so there is no handle to free.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// The module's own file, or empty when it cannot be had whole.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        GetModuleFileNameW(ThisModule(), &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    // A cut-off path returns the buffer's size as its length, so only a smaller length means a
    // whole path. From 260 the buffer doubles to 520, 1040 and so on, and the loop gives up once
    // 33280 has not sufficed.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

// The registry root the scope writes under.
HKEY Root(ClassScope scope) {
  if (scope == ClassScope::kMachine) return HKEY_LOCAL_MACHINE;
  if (scope == ClassScope::kUser) return HKEY_CURRENT_USER;
  return HKEY_CLASSES_ROOT;
}

std::wstring ClassKey(const CLSID& clsid, ClassScope scope) {
  // A GUID in braces takes 38 characters and its null one more, which fits in 40.
  wchar_t text[40];
  StringFromGUID2(clsid, text, 40);
  std::wstring key = scope == ClassScope::kMerged ? L"" : L"Software\\Classes\\";
  return key + L"CLSID\\" + text;
}

// REG_SZ sizes are in bytes and count the closing null: "Apartment" is stored as (9 + 1) * 2 = 20
// bytes.
LONG SetValue(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Whether the class's InprocServer32 names `path` (case aside, as Windows paths).
bool NamesModule(HKEY root, const std::wstring& server_key, const std::wstring& path) {
  wchar_t value[32768];
  DWORD bytes = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(root, server_key.c_str(), nullptr, RRF_RT_REG_SZ, &type, value,
                   &bytes) != ERROR_SUCCESS) {
    return false;
  }
  return lstrcmpiW(value, path.c_str()) == 0;
}

// Removes the class key when nothing is left in it: no subkey and no value.
void RemoveIfEmpty(HKEY root, const std::wstring& class_key) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, class_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0, values = 0;
  LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                                 nullptr, &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && subkeys == 0 && values == 0)
    RegDeleteKeyW(root, class_key.c_str());
}

HRESULT Unregister(const CLSID* const* classes, size_t count, ClassScope scope,
                   const std::wstring& path) {
  HKEY root = Root(scope);
  for (size_t i = 0; i < count; ++i) {
    std::wstring class_key = ClassKey(*classes[i], scope);
    std::wstring server_key = class_key + L"\\InprocServer32";
    if (!NamesModule(root, server_key, path)) continue;
    LONG status = RegDeleteTreeW(root, server_key.c_str());
    // A key that vanished after the check above counts as removed; another failure ends the loop
    // with the later classes untouched.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return E_ACCESSDENIED;
    RemoveIfEmpty(root, class_key);
  }
  return S_OK;
}

}  // namespace

HRESULT RegisterClasses(const CLSID* const* classes, size_t count, ClassScope scope) {
  std::wstring path = ModulePath();
  if (path.empty()) return E_UNEXPECTED;
  for (size_t i = 0; i < count; ++i) {
    std::wstring name = ClassKey(*classes[i], scope) + L"\\InprocServer32";
    HKEY key = nullptr;
    // Stays 0 when the key cannot be made, so the cleanup below deletes this class's key only if
    // this call created it.
    DWORD made = 0;
    LONG status = RegCreateKeyExW(Root(scope), name.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, &made);
    if (status == ERROR_SUCCESS) {
      status = SetValue(key, nullptr, path);
      if (status == ERROR_SUCCESS)
        status = SetValue(key, L"ThreadingModel", L"Apartment");
      RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
      // Taken back: this class's key if it is new, and the classes before it.
      if (made == REG_CREATED_NEW_KEY) {
        RegDeleteTreeW(Root(scope), name.c_str());
        RemoveIfEmpty(Root(scope), ClassKey(*classes[i], scope));
      }
      // With i as the count, only the classes before this one are undone: a failure at index 2
      // takes back 0 and 1.
      Unregister(classes, i, scope, path);
      return E_ACCESSDENIED;
    }
  }
  return S_OK;
}

HRESULT UnregisterClasses(const CLSID* const* classes, size_t count, ClassScope scope) {
  std::wstring path = ModulePath();
  if (path.empty()) return E_UNEXPECTED;
  return Unregister(classes, count, scope, path);
}

}  // namespace comserver
