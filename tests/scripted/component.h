// The scripted component's shared pieces: its scenario, its call log, the count of
// its live objects and the base of its COM objects.
#pragma once

#include <atomic>
#include <string>

#include "component/lspx.h"
#include "scenario.h"

namespace scripted {

// The scenario, read on first use from the file named by LSPX_SCENARIO.
const Scenario& CurrentScenario();

// Appends one line to the call log named by the scenario's [Log] Path, if any.
void LogCall(const std::string& line);

// The text as UTF-8: empty for a null string.
std::string Utf8(BSTR text);
// `"text"` as received (UTF-8), or `null` for a null string.
std::string Quoted(BSTR text);
// A new automation string of UTF-8 text; the caller (or the caller's caller) frees it.
BSTR NewString(const std::string& text);

// Objects of the component still referenced; the server may unload at 0.
extern std::atomic<long> live_objects;

// Writes "live objects: N" to the call log, once.
void LogLiveObjects();

// IUnknown and IDispatch for an object that answers to one interface of the
// contract. The release that frees it is logged as "Release <name> final".
template <typename Derived, typename Interface>
class ComObject : public Interface {
 public:
  ComObject(REFIID iid, const char* name) : iid_(iid), name_(name) { ++live_objects; }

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
      LogCall(std::string("Release ") + name_ + " final");
      delete static_cast<Derived*>(this);
      --live_objects;
    }
    return left;
  }

  // The program binds early: late binding is not offered.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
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

 private:
  std::atomic<ULONG> references_{1};
  const IID& iid_;
  const char* name_;
};

// Reads a value as the scenario says: a negative status is returned without writing.
template <typename Value>
HRESULT ScriptedRead(const char* call, HRESULT status, Value value, Value* out) {
  LogCall(call);
  if (out == nullptr) return E_POINTER;
  if (FAILED(status)) return status;
  *out = value;
  return status;
}

// The classes, each created with one reference for the caller.
DatabaseTransfer* NewDatabaseTransfer();
ProductInfo* NewProductInfo();
lspxErrors* NewErrors();
DatabaseTransferResults* NewResults();

}  // namespace scripted
