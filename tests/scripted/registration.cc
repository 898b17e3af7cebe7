// Registration of the component's two classes as an in-process server, the way
// regsvr32 asks for it: HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32.
#include <string>

#include "component.h"

namespace {

const wchar_t* const kClassKeys[] = {
    L"CLSID\\{6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F64}",
    L"CLSID\\{C3850E7B-4B16-4F2D-9E07-5A8D21F6B039}",
};

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

LONG SetValue(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_UNEXPECTED;
  for (const wchar_t* class_key : kClassKeys) {
    std::wstring name = std::wstring(class_key) + L"\\InprocServer32";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return E_ACCESSDENIED;
    }
    LONG status = SetValue(key, nullptr, path);
    if (status == ERROR_SUCCESS) status = SetValue(key, L"ThreadingModel", L"Apartment");
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return E_ACCESSDENIED;
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  for (const wchar_t* class_key : kClassKeys) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key);
  }
  return S_OK;
}
