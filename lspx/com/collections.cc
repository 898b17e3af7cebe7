// The Errors collection of a transfer, and its Results with their data errors: views
// of one outcome, which every object made from it holds on to.
#include "mapping.h"
#include "objects.h"

namespace lspx {

namespace {

// One message of a transfer, held as the shared outcome and a position rather than as a copy of
// the text. The share keeps the message alive after the collection and the transfer object are
// released. index_ counts from 0 and is not checked here, because ErrorsObject::Item has already
// checked it.
class ErrorObject final : public comserver::Object<ErrorObject, lspxError> {
 public:
  ErrorObject(std::shared_ptr<const Outcome> outcome, size_t index)
      : Object(IID_lspxError, "lspxError"), outcome_(std::move(outcome)), index_(index) {}

  // The interface declares this method, so it must be defined for the class to be created; a
  // caller who reaches it gets E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unused2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) override {
    if (text == nullptr) return E_POINTER;
    *text = NewAutomationString(outcome_->messages[index_]);
    // Null here means that the string could not be allocated.
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<const Outcome> outcome_;
  size_t index_;
};

// The messages as an automation collection. Items are made on request and not kept, so asking
// twice for the same index gives two objects over one text.
class ErrorsObject final : public comserver::Object<ErrorsObject, lspxErrors> {
 public:
  explicit ErrorsObject(std::shared_ptr<const Outcome> outcome)
      : Object(IID_lspxErrors, "lspxErrors"), outcome_(std::move(outcome)) {}

  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(LONG index, lspxError** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    // Callers count from 1: with 2 messages, 1 and 2 are accepted, 0 and 3 refused. The first test
    // is needed for 0, which would pass the second and then become -1.
    if (index < 1 || static_cast<size_t>(index) > outcome_->messages.size())
      return E_INVALIDARG;
    *item = new ErrorObject(outcome_, static_cast<size_t>(index - 1));
    // The item's one reference is now the caller's to release; on the error paths there is no item
    // to release.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    return ReadInto(static_cast<LONG>(outcome_->messages.size()), count);
  }

 private:
  std::shared_ptr<const Outcome> outcome_;
};

// Unlike ErrorObject, this holds its own copy of one data error, so it does not keep the whole
// outcome alive.
class DataErrorObject final
    : public comserver::Object<DataErrorObject, DatabaseDataError> {
 public:
  explicit DataErrorObject(const DataError& error)
      : Object(IID_DatabaseDataError, "DatabaseDataError"), error_(error) {}

  HRESULT STDMETHODCALLTYPE get_ErrorColumn(LONG* column) override {
    return ReadInto(static_cast<LONG>(error_.column), column);
  }
  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ErrorRow(LONG* row) override {
    return ReadInto(static_cast<LONG>(error_.row), row);
  }
  HRESULT STDMETHODCALLTYPE Unused2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ErrorType(LONG* type) override {
    // The engine's kind is turned into the interface's code only when it is read.
    return ReadInto(DataErrorTypeCode(error_.kind), type);
  }

 private:
  DataError error_;
};

// The data errors as a collection, with the same counting from 1 and the same making of items on
// request as ErrorsObject.
class DataErrorsObject final
    : public comserver::Object<DataErrorsObject, DatabaseDataErrors> {
 public:
  explicit DataErrorsObject(std::shared_ptr<const Outcome> outcome)
      : Object(IID_DatabaseDataErrors, "DatabaseDataErrors"),
        outcome_(std::move(outcome)) {}

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    return ReadInto(static_cast<LONG>(outcome_->data_errors.size()), count);
  }
  HRESULT STDMETHODCALLTYPE Unused1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(LONG index, DatabaseDataError** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    // Item(1) reads element 0. For an empty list each index is refused, and *item stays null.
    if (index < 1 || static_cast<size_t>(index) > outcome_->data_errors.size()) {
      return E_INVALIDARG;
    }
    *item = new DataErrorObject(outcome_->data_errors[static_cast<size_t>(index - 1)]);
    return S_OK;
  }

 private:
  std::shared_ptr<const Outcome> outcome_;
};

// What one transfer came to, read from an outcome that is shared and const. A later Transfer puts
// another outcome in the transfer object, so results already handed out do not change.
class ResultsObject final
    : public comserver::Object<ResultsObject, DatabaseTransferResults> {
 public:
  explicit ResultsObject(std::shared_ptr<const Outcome> outcome)
      : Object(IID_DatabaseTransferResults, "DatabaseTransferResults"),
        outcome_(std::move(outcome)) {}

  HRESULT STDMETHODCALLTYPE get_CompletionTime(DATE* time) override {
    return ReadInto(LocalDate(outcome_->completion_time), time);
  }
  HRESULT STDMETHODCALLTYPE get_DataErrorsOccurred(VARIANT_BOOL* occurred) override {
    // VARIANT_TRUE is -1, not 1, so the flag has to be mapped rather than passed on as a bool.
    return ReadInto<VARIANT_BOOL>(outcome_->errors ? VARIANT_TRUE : VARIANT_FALSE,
                                  occurred);
  }
  HRESULT STDMETHODCALLTYPE get_DataWarningsOccurred(VARIANT_BOOL* occurred) override {
    return ReadInto<VARIANT_BOOL>(outcome_->warnings ? VARIANT_TRUE : VARIANT_FALSE,
                                  occurred);
  }
  HRESULT STDMETHODCALLTYPE get_RowsTransferred(LONG* rows) override {
    // The interface counts in 32 bits.
    int64_t count = outcome_->rows > INT32_MAX ? INT32_MAX : outcome_->rows;
    // 3,000,000,000 rows are reported as 2,147,483,647, where a bare cast would give a negative
    // number.
    return ReadInto(static_cast<LONG>(count), rows);
  }
  HRESULT STDMETHODCALLTYPE get_HTMLTablesTransferred(LONG* tables) override {
    return ReadInto(static_cast<LONG>(outcome_->html_tables), tables);
  }
  HRESULT STDMETHODCALLTYPE get_DataErrors(DatabaseDataErrors** errors) override {
    // Tested before the allocation, so that no collection is made that nobody could release. Each
    // read makes a new collection over the same outcome.
    if (errors == nullptr) return E_POINTER;
    *errors = new DataErrorsObject(outcome_);
    return S_OK;
  }

 private:
  std::shared_ptr<const Outcome> outcome_;
};

}  // namespace

// Moving the pointer hands the share on to the collection without another count up and down; the
// same holds for NewResults.
lspxErrors* NewErrors(std::shared_ptr<const Outcome> outcome) {
  return new ErrorsObject(std::move(outcome));
}

DatabaseTransferResults* NewResults(std::shared_ptr<const Outcome> outcome) {
  return new ResultsObject(std::move(outcome));
}

}  // namespace lspx
