// Error information: the object a component fills in and leaves on the thread, and
// the thread's slot that holds it.
#include <atomic>

#include "compat.h"

namespace {

// Carries the details of one error from the component that failed to the caller that asks about
// it. A component gets an object from CreateErrorInfo, fills it through ICreateErrorInfo and
// passes its IErrorInfo side to SetErrorInfo, which keeps it in a slot of the current thread.
// GetErrorInfo on the same thread takes it out again. Both interfaces share one reference count,
// and the object deletes itself when that reaches zero.
class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
 public:
  // IUnknown, reached through either interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IUnknown is answered with the IErrorInfo base whichever interface was asked, because COM
    // compares IUnknown pointers to tell whether two interfaces belong to one object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo)) {
      *object = static_cast<IErrorInfo*>(this);
    } else if (IsEqualIID(riid, IID_ICreateErrorInfo)) {
      *object = static_cast<ICreateErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IErrorInfo: each text is a new copy for the caller to free.
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
    return Copy(source_, source);
  }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
    return Copy(description_, description);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* help_file) override {
    return Copy(help_file_, help_file);
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* help_context) override {
    if (help_context == nullptr) return E_INVALIDARG;
    *help_context = help_context_;
    return S_OK;
  }

  // ICreateErrorInfo.
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override {
    return Store(source, &source_);
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override {
    return Store(description, &description_);
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR help_file) override {
    return Store(help_file, &help_file_);
  }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD help_context) override {
    help_context_ = help_context;
    return S_OK;
  }

 private:
  // Private, so that outside code cannot delete the object and has to go through Release.
  // SysFreeString accepts null, so texts that were not set need no check.
  ~ErrorInfo() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(help_file_);
  }
  // A text that was not set comes back as null with S_OK; null together with E_OUTOFMEMORY means
  // the copy failed.
  static HRESULT Copy(BSTR text, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
    return text != nullptr && *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  // The new copy is made before the old text is freed, so running out of memory leaves the slot as
  // it was. A null text clears the slot.
  static HRESULT Store(LPOLESTR text, BSTR* slot) {
    BSTR copy = SysAllocString(text);
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    SysFreeString(*slot);
    *slot = copy;
    return S_OK;
  }

  // Starts at one: that reference belongs to whoever called CreateErrorInfo.
  std::atomic<ULONG> references_{1};
  GUID guid_{};
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR help_file_ = nullptr;
  DWORD help_context_ = 0;
};

// The thread's error information; released when the thread ends.
struct ThreadErrorInfo {
  IErrorInfo* info = nullptr;
  ~ThreadErrorInfo() {
    if (info != nullptr) info->Release();
  }
};
thread_local ThreadErrorInfo thread_error_info;

}  // namespace

extern "C" {

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // The new object gains its reference before the previous one loses its own. If both are the same
  // object, the opposite order could delete it while it is being stored.
  if (info != nullptr) info->AddRef();
  IErrorInfo* previous = thread_error_info.info;
  thread_error_info.info = info;
  if (previous != nullptr) previous->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (reserved != 0 || info == nullptr) return E_INVALIDARG;
  *info = thread_error_info.info;
  // The slot's reference passes to the caller, so there is no AddRef and the caller must Release.
  // A second call finds the slot empty and returns S_FALSE.
  thread_error_info.info = nullptr;
  return *info == nullptr ? S_FALSE : S_OK;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = new ErrorInfo;
  return S_OK;
}

}  // extern "C"
