// What a transfer came to: its status, its messages, its statistics and every data
// error or warning, as the COM objects hand them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat.h"

namespace lspx {

// The data error types of the interface: 1 to 4 warnings (the value was adjusted
// and transferred), 5 to 8 errors (the row was left out).
enum DataErrorKind : int32_t {
  kWarningTruncation = 1,
  kWarningRounding = 2,
  kWarningMissingData = 3,
  kWarningUntranslatable = 4,
  kErrorTruncation = 5,
  kErrorRounding = 6,
  kErrorMissingData = 7,
  kErrorUntranslatable = 8,
};

inline bool IsWarning(int32_t kind) { return kind >= 1 && kind <= 4; }

struct DataError {
  int32_t kind;
  int32_t row;     // data row of the PC file or of the result, from 1
  int32_t column;  // field or column, from 1
};

struct Outcome {
  HRESULT status = S_OK;
  std::string description;            // the failure in one sentence
  std::vector<std::string> messages;  // for the Errors collection
  std::vector<DataError> data_errors;
  int64_t rows = 0;
  int32_t html_tables = 0;
  bool warnings = false;
  bool errors = false;
  DATE completion_time = 0;
};

}  // namespace lspx
