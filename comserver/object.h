// The COM side of an in-process server's objects: reference counting, QueryInterface
// for the one interface each answers to, the IDispatch slots, and the count of live
// objects that tells the runtime when the server may be unloaded. Shared by the
// transfer library and the scripted component.
#pragma once

#include <atomic>

#include "common/platform.h"

namespace comserver {

// Objects of this server still referenced (each server links its own copy).
extern std::atomic<long> live_objects;

// Called with an object's name just before its last release frees it; null for
// nothing. A server that logs its objects sets it once, before any is made.
extern void (*on_final_release)(const char* name);

// `Derived` implements `Interface` (a dual interface of the contract, answered
// besides IUnknown and IDispatch). It is made with one reference for its caller;
// the release that drops the last one deletes it.
template <typename Derived, typename Interface>
class Object : public Interface {
 public:
  Object(REFIID iid, const char* name) : iid_(iid), name_(name) { ++live_objects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) {
      if (on_final_release != nullptr) on_final_release(name_);
      delete static_cast<Derived*>(this);
      --live_objects;
    }
    return left;
  }

  // Callers bind to the vtable; late binding is not offered.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID,
                                          DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  ~Object() = default;  // deleted through Release only

 private:
  std::atomic<ULONG> references_{1};
  const IID& iid_;
  const char* name_;
};

}  // namespace comserver
