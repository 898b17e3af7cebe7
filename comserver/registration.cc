#include "comserver/registration.h"

#include <string>

namespace comserver {

namespace {

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// "CLSID\{...}" for the class.
std::wstring ClassKey(const CLSID& clsid) {
  wchar_t text[40];
  StringFromGUID2(clsid, text, 40);
  return std::wstring(L"CLSID\\") + text;
}

LONG SetValue(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

HRESULT RegisterClasses(const CLSID* const* classes, size_t count) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_UNEXPECTED;
  for (size_t i = 0; i < count; ++i) {
    std::wstring name = ClassKey(*classes[i]) + L"\\InprocServer32";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return E_ACCESSDENIED;
    }
    LONG status = SetValue(key, nullptr, path);
    if (status == ERROR_SUCCESS) status = SetValue(key, L"ThreadingModel", L"Apartment");
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return E_ACCESSDENIED;
  }
  return S_OK;
}

HRESULT UnregisterClasses(const CLSID* const* classes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(*classes[i]).c_str());
  }
  return S_OK;
}

}  // namespace comserver
