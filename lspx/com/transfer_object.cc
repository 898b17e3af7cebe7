// DatabaseTransfer: the profile and password to sign on with, the transfer, and what
// the last transfer came to.
#include "comserver/error_info.h"
#include "engine/platform/secret.h"
#include "engine/transfer.h"
#include "mapping.h"
#include "objects.h"

namespace lspx {

namespace {

// A string object rather than a literal, because SetThreadErrorInfo is given its address.
const std::string kSource = "lspx.DatabaseTransfer";

// Holds the sign-on and the last outcome between calls: a client sets the user and password, calls
// Transfer, then reads Errors and Results, which share outcome_. The constructor puts in an empty
// outcome, so both can be read before the first transfer without a null check.
class TransferObject final : public comserver::Object<TransferObject, DatabaseTransfer> {
 public:
  TransferObject()
      : Object(IID_DatabaseTransfer, "DatabaseTransfer"),
        outcome_(std::make_shared<Outcome>()) {}
  ~TransferObject() { Forget(&password_); }

  HRESULT STDMETHODCALLTYPE get_Errors(lspxErrors** errors) override {
    if (errors == nullptr) return E_POINTER;
    *errors = NewErrors(outcome_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Password(BSTR password) override {
    // Comes first, so that the old password is given up even when the new one is null or empty.
    Forget(&password_);
    // Converted in place: a temporary would leave a copy behind.
    int units = lstrlenW(password);
    // lstrlenW gives 0 for null, and the conversion is skipped then, as it would fail for a length
    // of 0.
    int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, password, units, nullptr, 0,
                                                nullptr, nullptr)
                          : 0;
    if (bytes > 0) {
      // The length leaves out the terminator, so none is counted: "pä" is 2 units and 3 bytes.
      password_.resize(static_cast<size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, password, units, password_.data(), bytes, nullptr,
                          nullptr);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_UserID(BSTR user_id) override {
    user_id_ = Utf8FromAutomation(user_id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unused2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Transfer(BSTR request_file) override {
    // The new outcome is complete before it replaces the old one. Objects made from the old one
    // keep their own share of it.
    auto outcome = std::make_shared<Outcome>(
        CarryOutTransfer(Utf8FromAutomation(request_file), user_id_, password_));
    outcome_ = outcome;
    HRESULT status = TransferStatus(*outcome);
    if (FAILED(status)) {
      // Left on the thread for the caller's GetErrorInfo.
      comserver::SetThreadErrorInfo(&outcome->description, &kSource);
    } else {
      // Clears what an earlier failure may have left on the thread, so that it is not taken for
      // news of this transfer.
      SetErrorInfo(0, nullptr);
    }
    return status;
  }
  HRESULT STDMETHODCALLTYPE Unused3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Results(DatabaseTransferResults** results) override {
    if (results == nullptr) return E_POINTER;
    *results = NewResults(outcome_);
    return S_OK;
  }

 private:
  std::string user_id_;
  std::string password_;
  std::shared_ptr<const Outcome> outcome_;
};

// Reports the constants of objects.h and has no state of its own.
class ProductInfoObject final : public comserver::Object<ProductInfoObject, ProductInfo> {
 public:
  ProductInfoObject() : Object(IID_ProductInfo, "ProductInfo") {}

  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Version(LONG* version) override {
    return ReadInto(kVersion, version);
  }
  HRESULT STDMETHODCALLTYPE get_Release(LONG* release) override {
    return ReadInto(kRelease, release);
  }
  HRESULT STDMETHODCALLTYPE get_Modification(LONG* modification) override {
    return ReadInto(kModification, modification);
  }
  HRESULT STDMETHODCALLTYPE get_ServicePack(BSTR* service_pack) override {
    if (service_pack == nullptr) return E_POINTER;
    *service_pack = NewAutomationString(kServiceLevel);
    return *service_pack != nullptr ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

// server.cc hands these two functions to its class factories.
DatabaseTransfer* NewDatabaseTransfer() { return new TransferObject(); }
ProductInfo* NewProductInfo() { return new ProductInfoObject(); }

}  // namespace lspx
