// The in-process server: the class objects of DatabaseTransfer and ProductInfo and
// the library's exported entries.
#include "objects.h"

namespace lspx {

std::atomic<long> live_objects{0};

namespace {

std::atomic<long> locks{0};

// Class objects live as long as the library and are not counted among its objects.
class Factory final : public IClassFactory {
 public:
  explicit Factory(IUnknown* (*make)()) : make_(make) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                           void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IUnknown* created = make_();
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    locks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  IUnknown* (*make_)();
};

Factory transfer_factory([]() -> IUnknown* { return NewDatabaseTransfer(); });
Factory product_info_factory([]() -> IUnknown* { return NewProductInfo(); });

}  // namespace

}  // namespace lspx

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (IsEqualCLSID(clsid, CLSID_DatabaseTransfer)) {
    return lspx::transfer_factory.QueryInterface(riid, object);
  }
  if (IsEqualCLSID(clsid, CLSID_ProductInfo)) {
    return lspx::product_info_factory.QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  return lspx::live_objects == 0 && lspx::locks == 0 ? S_OK : S_FALSE;
}
