// What a transfer came to: its failure (if any), its messages, its statistics and
// every data error or warning, as the COM objects hand them out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/data_error.h"
#include "engine/base/status.h"

namespace lspx {

struct Outcome {
  std::optional<FailureKind> failure;  // none: the transfer was done
  std::string description;             // the failure in one sentence
  // For the Errors collection: the failure's message, or after a transfer that was
  // done, each warning of a table that took other than the rows written.
  std::vector<std::string> messages;
  std::vector<DataError> data_errors;
  int64_t rows = 0;
  int32_t html_tables = 0;
  bool warnings = false;
  bool errors = false;
  std::chrono::system_clock::time_point completion_time;
};

}  // namespace lspx
