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
  CellFormatter(RecordWriter* writer, Charset* charset)
      : writer_(writer), charset_(charset) {}

  DataCheck Write(RowSource* rows, int index, const Column& column);

 private:
  DataCheck WriteValue(RowSource::CellKind cell, RowSource* rows, int index,
                       const Column& column);
  DataCheck WriteText(RowSource* rows, int index, const Column& column);

  RecordWriter* writer_;
  Charset* charset_;
  std::string scratch_;
  std::string valid_;
};

}  // namespace lspx
