// Formatting the rows of a download, one at a time, with every check a cell goes
// through on the way out. One formatter serves one thread: it has its own writer,
// cell formatter and character set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/data_error.h"
#include "engine/base/row_buffer.h"
#include "engine/core/cell_formatter.h"
#include "engine/core/system.h"
#include "engine/pcfile/charset.h"
#include "engine/pcfile/record_writer.h"

namespace lspx {

class RowFormatter {
 public:
  // Takes `charset`, for this formatter's thread alone.
  RowFormatter(const WriterFormat& format, const std::string& title,
               std::unique_ptr<Charset> charset);

  // Where the rows go from now on.
  void set_output(RowBuffer* out) { writer_->set_output(out); }
  // Formats the current row of `rows`, the download's row `row`, appending what
  // its cells found to *errors. Returns whether the row was written: a row with
  // an error (not a warning) is left out.
  bool Format(RowSource* rows, int32_t row, std::vector<DataError>* errors);

 private:
  std::unique_ptr<Charset> charset_;
  RowBuffer unused_;
  std::unique_ptr<RecordWriter> writer_;
  CellFormatter cells_;
  std::vector<RowSource::Cell> row_;  // the row being formatted
};

}  // namespace lspx
