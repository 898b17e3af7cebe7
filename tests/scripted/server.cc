// The in-process server: the class objects of the two classes and the library's
// exported entries.
#include "component.h"

namespace scripted {

namespace {

// The class objects live as long as the library and are not counted as its objects.
class Factory : public IClassFactory {
 public:
  Factory(const char* name, const char* section) : name_(name), section_(section) {}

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
    LogCall(std::string("CreateInstance ") + name_);
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    HRESULT status = CurrentScenario().Status(section_, "Create");
    if (FAILED(status)) return status;
    IUnknown* created = NewObject();
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return FAILED(hr) ? hr : status;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    locks_ += lock ? 1 : -1;
    return S_OK;
  }

  static std::atomic<long> locks_;

 private:
  IUnknown* NewObject() {
    if (std::string(name_) == "DatabaseTransfer") return NewDatabaseTransfer();
    return NewProductInfo();
  }

  const char* name_;
  const char* section_;
};

std::atomic<long> Factory::locks_{0};

Factory transfer_factory("DatabaseTransfer", "DatabaseTransfer");
Factory product_info_factory("ProductInfo", "ProductInfo");

// Written when the library is unloaded, or at process exit at the latest.
struct LiveObjectsAtUnload {
  ~LiveObjectsAtUnload() { LogLiveObjects(); }
} live_objects_at_unload;

}  // namespace

}  // namespace scripted

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  using scripted::product_info_factory;
  using scripted::transfer_factory;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  scripted::CurrentScenario();
  if (IsEqualCLSID(clsid, CLSID_DatabaseTransfer)) {
    return transfer_factory.QueryInterface(riid, object);
  }
  if (IsEqualCLSID(clsid, CLSID_ProductInfo)) {
    return product_info_factory.QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
  return scripted::live_objects == 0 && scripted::Factory::locks_ == 0 ? S_OK : S_FALSE;
}
