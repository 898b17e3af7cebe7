// DatabaseTransfer and its error collection, as the [DatabaseTransfer] section says.
#include <chrono>
#include <thread>

#include "component.h"
#include "comserver/error_info.h"

namespace scripted {

namespace {

const char kSection[] = "DatabaseTransfer";

// Keeps just its index and looks up its text on each get_Text, so an index with no ErrorN key
// still makes an object, whose text is null with S_OK.
class Error final : public comserver::Object<Error, lspxError> {
 public:
  explicit Error(LONG index) : Object(IID_lspxError, "lspxError"), index_(index) {}

  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unused2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) override {
    LogCall("get_Text");
    if (text == nullptr) return E_POINTER;
    std::optional<std::string> value =
        CurrentScenario().Text(kSection, "Error" + std::to_string(index_));
    *text = value ? NewAutomationString(*value) : nullptr;
    return S_OK;
  }

 private:
  LONG index_;
};

class Errors final : public comserver::Object<Errors, lspxErrors> {
 public:
  Errors() : Object(IID_lspxErrors, "lspxErrors") {}

  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(LONG index, lspxError** item) override {
    LogCall("Item " + std::to_string(index));
    if (item == nullptr) return E_POINTER;
    const Scenario& scenario = CurrentScenario();
    int64_t fail_at = scenario.Integer(kSection, "ErrorItemFailAt", 0);
    // With ErrorItemFailAt = 3 and a count of 4, items 1 and 2 are made and 3 and 4 return
    // ErrorItemStatus, or E_INVALIDARG when that key is absent.
    if (index < 1 || index > Count() || (fail_at > 0 && index >= fail_at)) {
      return static_cast<HRESULT>(
          scenario.Integer(kSection, "ErrorItemStatus", E_INVALIDARG));
    }
    *item = new Error(index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    return ScriptedRead("get_Count", S_OK, Count(), count);
  }

 private:
  // ErrorCount overrides the number of ErrorN keys. Keys such as ErrorCount and ErrorsNull share
  // the prefix but are not counted, as what follows it is not all digits.
  static LONG Count() {
    const Scenario& scenario = CurrentScenario();
    return static_cast<LONG>(scenario.Integer(kSection, "ErrorCount",
                                              scenario.CountNumbered(kSection, "Error")));
  }
};

// Leaves error information on the thread, as a failing automation call does.
void SetScriptedErrorInfo(const Scenario& scenario) {
  std::optional<std::string> description = scenario.Text(kSection, "Description");
  std::optional<std::string> source = scenario.Text(kSection, "Source");
  // With neither key this leaves the thread's error information alone rather than clearing it;
  // with one, the other is passed as null.
  if (!description && !source) return;
  comserver::SetThreadErrorInfo(description ? &*description : nullptr,
                                source ? &*source : nullptr);
}

// The order of calls is not enforced: get_Errors and get_Results answer from the scenario even
// before Transfer, and the password is the one thing this class keeps between calls.
class TransferObject final : public comserver::Object<TransferObject, DatabaseTransfer> {
 public:
  TransferObject() : Object(IID_DatabaseTransfer, "DatabaseTransfer") {}
  ~TransferObject() { SysFreeString(password_); }

  HRESULT STDMETHODCALLTYPE get_Errors(lspxErrors** errors) override {
    const Scenario& scenario = CurrentScenario();
    LogCall("get_Errors");
    if (errors == nullptr) return E_POINTER;
    // ErrorsNull = 1 pairs a non-negative status with a null collection; a negative status comes
    // first and leaves *errors unwritten.
    HRESULT status = scenario.Status(kSection, "ErrorsStatus");
    if (FAILED(status)) return status;
    *errors = scenario.Integer(kSection, "ErrorsNull", 0) == 1 ? nullptr : NewErrors();
    return status;
  }
  HRESULT STDMETHODCALLTYPE put_Password(BSTR password) override {
    // Logs the length alone, so the password's text stays out of this line; lstrlenW gives 0 for
    // null.
    LogCall("put_Password length=" + std::to_string(lstrlenW(password)));
    // The caller still owns the BSTR it passed, so a copy is kept; the old one is freed first, or
    // a second call would leak it.
    SysFreeString(password_);
    password_ = password == nullptr ? nullptr : SysAllocString(password);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_UserID(BSTR user_id) override {
    LogCall("put_UserID " + Quoted(user_id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unused2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Transfer(BSTR request_file) override {
    const Scenario& scenario = CurrentScenario();
    LogCall("Transfer " + Quoted(request_file));
    int64_t duration = scenario.Integer(kSection, "DurationMs", 0);
    if (duration > 0) std::this_thread::sleep_for(std::chrono::milliseconds(duration));
    // Set before the password test and whatever the status, so an E_ACCESSDENIED or a success also
    // leaves Description and Source on the thread.
    SetScriptedErrorInfo(scenario);
    // Without a Password key any password passes. A mismatch returns E_ACCESSDENIED in place of
    // the scripted Status.
    std::optional<std::string> expected = scenario.Text(kSection, "Password");
    // A null password is empty text.
    if (expected && Utf8FromAutomation(password_) != *expected) return E_ACCESSDENIED;
    return scenario.Status(kSection, "Status");
  }
  HRESULT STDMETHODCALLTYPE Unused3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Results(DatabaseTransferResults** results) override {
    const Scenario& scenario = CurrentScenario();
    LogCall("get_Results");
    if (results == nullptr) return E_POINTER;
    HRESULT status = scenario.Status(kSection, "ResultsStatus");
    if (FAILED(status)) return status;
    *results = scenario.Integer(kSection, "ResultsNull", 0) == 1 ? nullptr : NewResults();
    return status;
  }

 private:
  BSTR password_ = nullptr;
};

}  // namespace

lspxErrors* NewErrors() { return new Errors(); }
DatabaseTransfer* NewDatabaseTransfer() { return new TransferObject(); }

}  // namespace scripted
