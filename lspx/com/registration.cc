// regsvr32's entries. "regsvr32 lspx.dll" registers the classes for the machine;
// where the caller may not write the machine's classes, "regsvr32 /n /i:user
// lspx.dll" registers them for the current user alone (and /u with the same
// options takes them back).
#include "comserver/registration.h"

#include "component/lspx.h"

namespace {

const CLSID* const kClasses[] = {&CLSID_DatabaseTransfer, &CLSID_ProductInfo};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

}  // namespace

STDAPI DllRegisterServer() {
  return comserver::RegisterClasses(kClasses, kClassCount,
                                    comserver::ClassScope::kMachine);
}

STDAPI DllUnregisterServer() {
  return comserver::UnregisterClasses(kClasses, kClassCount,
                                      comserver::ClassScope::kMachine);
}

// "/i:user" names the current user's classes; no text, or "machine", the machine's.
STDAPI DllInstall(BOOL install, LPCWSTR command_line) {
  comserver::ClassScope scope;
  if (command_line == nullptr || command_line[0] == L'\0' ||
      lstrcmpiW(command_line, L"machine") == 0) {
    scope = comserver::ClassScope::kMachine;
  } else if (lstrcmpiW(command_line, L"user") == 0) {
    scope = comserver::ClassScope::kUser;
  } else {
    return E_INVALIDARG;
  }
  return install ? comserver::RegisterClasses(kClasses, kClassCount, scope)
                 : comserver::UnregisterClasses(kClasses, kClassCount, scope);
}
