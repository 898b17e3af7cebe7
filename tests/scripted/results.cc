// DatabaseTransferResults and its data error collection, as the [Results] section
// says.
#include <cstdio>

#include "component.h"

namespace scripted {

namespace {

const char kSection[] = "Results";

// One data error, its three numbers parsed on construction, so the getters only log and copy them.
class DataError final : public comserver::Object<DataError, DatabaseDataError> {
 public:
  explicit DataError(LONG index) : Object(IID_DatabaseDataError, "DatabaseDataError") {
    // "type,row,column"; an item without its key is 0, 0, 0.
    std::optional<std::string> value =
        CurrentScenario().Text(kSection, "DataError" + std::to_string(index));
    if (value) {
      long type = 0, row = 0, column = 0;
      // Blanks in the format match any run of white space, even none, so "1,2,3" and "1 , 2 , 3"
      // read alike. Parsing stops at the first mismatch and the rest keep their zeros: "4,7" gives
      // type 4, row 7, column 0.
      std::sscanf(value->c_str(), "%ld , %ld , %ld", &type, &row, &column);
      type_ = static_cast<LONG>(type);
      row_ = static_cast<LONG>(row);
      column_ = static_cast<LONG>(column);
    }
  }

  HRESULT STDMETHODCALLTYPE get_ErrorColumn(LONG* column) override {
    return ScriptedRead("get_ErrorColumn", S_OK, column_, column);
  }
  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ErrorRow(LONG* row) override {
    return ScriptedRead("get_ErrorRow", S_OK, row_, row);
  }
  HRESULT STDMETHODCALLTYPE Unused2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ErrorType(LONG* type) override {
    return ScriptedRead("get_ErrorType", S_OK, type_, type);
  }

 private:
  LONG type_ = 0;
  LONG row_ = 0;
  LONG column_ = 0;
};

// The collection stores no items: the count comes from the scenario and each successful Item call
// makes a new DataError, so asking twice for one index gives two objects.
class DataErrors final : public comserver::Object<DataErrors, DatabaseDataErrors> {
 public:
  DataErrors() : Object(IID_DatabaseDataErrors, "DatabaseDataErrors") {}

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    return ScriptedRead("get_Count", S_OK, Count(), count);
  }
  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(LONG index, DatabaseDataError** item) override {
    LogCall("Item " + std::to_string(index));
    if (item == nullptr) return E_POINTER;
    const Scenario& scenario = CurrentScenario();
    int64_t fail_at = scenario.Integer(kSection, "DataErrorItemFailAt", 0);
    // Indexes start at 1. With a count of 3 and DataErrorItemFailAt = 2, item 1 is made while 2
    // and 3 fail; 0, or no such key, leaves just the range check.
    if (index < 1 || index > Count() || (fail_at > 0 && index >= fail_at)) {
      return static_cast<HRESULT>(
          scenario.Integer(kSection, "DataErrorItemStatus", E_INVALIDARG));
    }
    *item = new DataError(index);
    return S_OK;
  }

 private:
  static LONG Count() {
    const Scenario& scenario = CurrentScenario();
    // An explicit DataErrorCount wins over the number of DataErrorN keys, so the two may disagree:
    // with a count of 5 and only DataError1 and DataError2, items 3 to 5 are all zeros. Without it
    // the keys are counted, not their highest number, so DataError1 and DataError3 give 2 and
    // Item(3) is refused.
    return static_cast<LONG>(scenario.Integer(
        kSection, "DataErrorCount", scenario.CountNumbered(kSection, "DataError")));
  }
};

class Results final : public comserver::Object<Results, DatabaseTransferResults> {
 public:
  Results() : Object(IID_DatabaseTransferResults, "DatabaseTransferResults") {}

  HRESULT STDMETHODCALLTYPE get_CompletionTime(DATE* time) override {
    const Scenario& scenario = CurrentScenario();
    return ScriptedRead("get_CompletionTime",
                        scenario.Status(kSection, "CompletionTimeStatus"),
                        scenario.Real(kSection, "CompletionTime"), time);
  }
  HRESULT STDMETHODCALLTYPE get_DataErrorsOccurred(VARIANT_BOOL* occurred) override {
    return ReadFlag("get_DataErrorsOccurred", "DataErrorsOccurred", occurred);
  }
  HRESULT STDMETHODCALLTYPE get_DataWarningsOccurred(VARIANT_BOOL* occurred) override {
    return ReadFlag("get_DataWarningsOccurred", "DataWarningsOccurred", occurred);
  }
  HRESULT STDMETHODCALLTYPE get_RowsTransferred(LONG* rows) override {
    return ReadCount("get_RowsTransferred", "RowsTransferred", rows);
  }
  HRESULT STDMETHODCALLTYPE get_HTMLTablesTransferred(LONG* tables) override {
    return ReadCount("get_HTMLTablesTransferred", "HTMLTablesTransferred", tables);
  }
  HRESULT STDMETHODCALLTYPE get_DataErrors(DatabaseDataErrors** errors) override {
    LogCall("get_DataErrors");
    if (errors == nullptr) return E_POINTER;
    // A negative status returns before the write; one of 0 or more hands over a new collection and
    // is itself returned, so S_FALSE can accompany a result.
    HRESULT status = CurrentScenario().Status(kSection, "DataErrorsStatus");
    if (FAILED(status)) return status;
    *errors = new DataErrors();
    return status;
  }

 private:
  // The number is narrowed to 16 bits but not normalized: VARIANT_TRUE is -1, so a flag written as
  // 1 reaches the caller as 1.
  static HRESULT ReadFlag(const char* call, const std::string& key, VARIANT_BOOL* out) {
    const Scenario& scenario = CurrentScenario();
    return ScriptedRead(call, scenario.Status(kSection, key + "Status"),
                        static_cast<VARIANT_BOOL>(scenario.Integer(kSection, key, 0)),
                        out);
  }
  static HRESULT ReadCount(const char* call, const std::string& key, LONG* out) {
    const Scenario& scenario = CurrentScenario();
    return ScriptedRead(call, scenario.Status(kSection, key + "Status"),
                        static_cast<LONG>(scenario.Integer(kSection, key, 0)), out);
  }
};

}  // namespace

DatabaseTransferResults* NewResults() { return new Results(); }

}  // namespace scripted
