// The in-process server: the class objects of DatabaseTransfer and ProductInfo and
// the library's exported entries.
#include "comserver/class_factory.h"
#include "objects.h"

namespace lspx {

namespace {

// The part both factories share. A non-null outer asks for aggregation, which is refused before
// anything is made, leaving *created untouched.
template <typename Made>
HRESULT Make(IUnknown* outer, IUnknown** created, Made* (*make)()) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  *created = make();
  return S_OK;
}

// Each lambda captures nothing and only binds Make to the function for its class.
comserver::ClassFactory transfer_factory([](IUnknown* outer, IUnknown** created) {
  return Make(outer, created, NewDatabaseTransfer);
});
comserver::ClassFactory product_info_factory([](IUnknown* outer, IUnknown** created) {
  return Make(outer, created, NewProductInfo);
});

const comserver::ServedClass kClasses[] = {
    {&CLSID_DatabaseTransfer, &transfer_factory},
    {&CLSID_ProductInfo, &product_info_factory},
};

}  // namespace

}  // namespace lspx

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  // The 2 is the number of entries in kClasses and must change with the table.
  return comserver::GetClassObject(lspx::kClasses, 2, clsid, riid, object);
}

STDAPI DllCanUnloadNow() { return comserver::CanUnloadNow(); }
