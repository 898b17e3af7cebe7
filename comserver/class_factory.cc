/*
 * Serves class factories and tracks whether the server is still in use. GetClassObject finds the
 * factory for a class ID, and the factory's CreateInstance builds the object and hands out the
 * interface asked for. CanUnloadNow weighs the live objects and the server locks together.
 */
#include "comserver/class_factory.h"

#include <atomic>

#include "comserver/object.h"

namespace comserver {

std::atomic<long> live_objects{0};
void (*on_final_release)(const char* name) = nullptr;

namespace {

std::atomic<long> locks{0};

}  // namespace

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID riid,
                                                       void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IUnknown* created = nullptr;
  HRESULT status = make_(outer, &created);
  if (FAILED(status)) return status;
  HRESULT hr = created->QueryInterface(riid, object);
  // Drops the creation reference, leaving the caller's from QueryInterface. If that call failed,
  // this gives up the only reference held here.
  created->Release();
  // A success code other than S_OK from make_ is passed on to the caller.
  return FAILED(hr) ? hr : status;
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock) {
  locks += lock ? 1 : -1;
  return S_OK;
}

HRESULT GetClassObject(const ServedClass* classes, size_t count, REFCLSID clsid,
                       REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (IsEqualCLSID(clsid, *classes[i].clsid)) {
      return classes[i].factory->QueryInterface(riid, object);
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() { return live_objects == 0 && locks == 0 ? S_OK : S_FALSE; }

}  // namespace comserver
