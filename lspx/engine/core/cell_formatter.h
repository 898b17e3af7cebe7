// Formatting one cell of a download for the record writer, with every check a
// cell's value goes through on the way out.
#pragma once

#include <string>

#include "engine/core/system.h"
#include "engine/pcfile/charset.h"
#include "engine/pcfile/record_writer.h"

namespace lspx {

// Writes one cell; returns what the writing found (a data error kind, or nothing).
// One formatter serves one thread: it keeps scratch space between cells.
class CellFormatter {
 public:
  // `writer` and `charset` stay the caller's and outlive the formatter.
  CellFormatter(RecordWriter* writer, Charset* charset)
      : writer_(writer), charset_(charset) {}

  // Every value goes out exactly as stored. One that an upload of the file into
  // the same columns would refuse or change is a warning: of the upload's finding
  // (truncation, rounding, missing data, untranslatable), or untranslatable where
  // it would keep another value.
  DataCheck Write(const RowSource::Cell& cell, const Column& column);
  // The cell of column `index` of the current row of `rows`.
  DataCheck Write(RowSource* rows, int index, const Column& column) {
    return Write(rows->ReadCell(index), column);
  }

 private:
  DataCheck WriteValue(const RowSource::Cell& cell, const Column& column);
  DataCheck WriteText(const RowSource::Cell& cell, const Column& column);
  DataCheck ComesBack(const RowSource::Cell& cell, const Column& column);
  // Writes a number's text, kept for ComesBack.
  void WriteNumber(const char* text, size_t length);

  RecordWriter* writer_;
  Charset* charset_;
  std::string scratch_;
  std::string valid_;
  // The text written for the cell, in UTF-8, and whether it is known to read back
  // as the value.
  const char* written_ = nullptr;
  size_t written_length_ = 0;
  bool reads_back_ = false;
  char number_[400];
  std::string arena_;  // what ComesBack's conversions store
};

}  // namespace lspx
