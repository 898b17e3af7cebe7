// The lspx automation library as TRNBATCH uses it: the classes it creates and the
// interfaces it calls. Each interface is dual: after the IUnknown and IDispatch slots
// its methods stand in the library's vtable order, including the ones this program
// never calls (named Unused* here, to keep their slots). Reads fill an out-parameter
// and writes take a value; every method returns an HRESULT.
//
// Ownership, as COM has it: every interface a read or Item gives is a new reference
// that the caller releases; every BSTR it gives is a new string that the caller frees.
// Collections are indexed from 1 to Count.
#pragma once

#include "common/platform.h"

extern "C" {
extern const CLSID CLSID_DatabaseTransfer;
extern const IID IID_DatabaseTransfer;
extern const CLSID CLSID_ProductInfo;
extern const IID IID_ProductInfo;
extern const IID IID_lspxErrors;
extern const IID IID_lspxError;
extern const IID IID_DatabaseTransferResults;
extern const IID IID_DatabaseDataErrors;
extern const IID IID_DatabaseDataError;
}

// Data error types: 1 to 4 are warnings (the value was adjusted), 5 to 8 errors.
enum DataErrorType {
  lspdtWarningTruncation = 1,
  lspdtWarningRounding = 2,
  lspdtWarningMissingData = 3,
  lspdtWarningUntranslatableField = 4,
  lspdtErrorTruncation = 5,
  lspdtErrorRounding = 6,
  lspdtErrorMissingData = 7,
  lspdtErrorUntranslatableField = 8,
};

struct lspxError : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Unused1() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused2() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) = 0;
};

struct lspxErrors : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Unused1() = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(LONG index, lspxError** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
};

struct DatabaseDataError : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_ErrorColumn(LONG* column) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused1() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorRow(LONG* row) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused2() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorType(LONG* type) = 0;
};

struct DatabaseDataErrors : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused1() = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(LONG index, DatabaseDataError** item) = 0;
};

struct DatabaseTransferResults : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_CompletionTime(DATE* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DataErrorsOccurred(VARIANT_BOOL* occurred) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DataWarningsOccurred(VARIANT_BOOL* occurred) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RowsTransferred(LONG* rows) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HTMLTablesTransferred(LONG* tables) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DataErrors(DatabaseDataErrors** errors) = 0;
};

struct DatabaseTransfer : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Errors(lspxErrors** errors) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Password(BSTR password) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused1() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserID(BSTR user_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused2() = 0;
  // Carries out the whole request synchronously, without prompting.
  virtual HRESULT STDMETHODCALLTYPE Transfer(BSTR request_file) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
  // Readable after a failed transfer as after a successful one.
  virtual HRESULT STDMETHODCALLTYPE get_Results(DatabaseTransferResults** results) = 0;
};

struct ProductInfo : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Unused1() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Version(LONG* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Release(LONG* release) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Modification(LONG* modification) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ServicePack(BSTR* service_pack) = 0;
};
