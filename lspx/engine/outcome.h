// What a transfer came to: its status, its messages, its statistics and every data
// error or warning, as the COM objects hand them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/lspx.h"

namespace lspx {

// The data error types are the interface's (DataErrorType): 1 to 4 warnings (the
// value was adjusted and transferred), 5 to 8 errors (the row was left out).
inline bool IsWarning(int32_t kind) {
  return kind >= lspdtWarningTruncation && kind <= lspdtWarningUntranslatableField;
}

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
