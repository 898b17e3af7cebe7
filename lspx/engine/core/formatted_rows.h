// Rows of a download formatted by one thread, on their way to the file, which
// takes them in row order: their bytes, the data errors found formatting them and
// how many rows were kept.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/data_error.h"
#include "engine/base/row_buffer.h"
#include "engine/core/outcome.h"
#include "engine/platform/output_file.h"

namespace lspx {

struct FormattedRows {
  RowBuffer out;                  // the rows formatted
  std::vector<DataError> errors;  // found formatting them, in order
  int64_t kept = 0;               // rows written

  void Clear() {
    out.Clear();
    errors.clear();
    kept = 0;
  }
};

// Appends the bytes of `rows` to `file` and their errors and count to `outcome`.
inline void AppendFormatted(const FormattedRows& rows, OutputFile* file,
                            Outcome* outcome) {
  file->Append(rows.out.bytes().data(), rows.out.bytes().size());
  outcome->data_errors.insert(outcome->data_errors.end(), rows.errors.begin(),
                              rows.errors.end());
  outcome->rows += rows.kept;
}

}  // namespace lspx
