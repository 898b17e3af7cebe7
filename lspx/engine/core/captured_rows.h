// Rows of a download copied out of their RowSource, so that other threads can
// format them while the source moves on. Read back, they are a RowSource
// themselves: the same kinds, values and bytes as the source gave.
//
// The rows are one stream of bytes, each cell its kind and its value or its
// length and bytes, so that the thread that copies writes as few cache lines as it
// can: they are read on another core.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/system.h"

namespace lspx {

class CapturedRows : public RowSource {
 public:
  // Keeps a reference to `columns`, which outlive the rows.
  explicit CapturedRows(const std::vector<Column>& columns)
      : columns_(columns), cells_(columns.size()), source_(columns.size()) {}

  // Empties the rows; the first to be captured next is the download's row `first`.
  void Clear(int32_t first);
  // Copies the source's current row.
  void Capture(RowSource* source);
  size_t size() const { return count_; }
  // The bytes held, to size batches by.
  size_t bytes() const { return stream_.size(); }
  int32_t first_row() const { return first_; }

  // Reading back, from the first row: Next moves to the next row captured.
  void Rewind() { read_ = 0; }
  const std::vector<Column>& columns() const override { return columns_; }
  bool Next(Status* status) override;
  CellKind Kind(int column) override { return cells_[static_cast<size_t>(column)].kind; }
  int64_t Integer(int column) override {
    return cells_[static_cast<size_t>(column)].integer;
  }
  double Real(int column) override { return cells_[static_cast<size_t>(column)].real; }
  void ReadCells(Cell* cells) override { std::copy(cells_.begin(), cells_.end(), cells); }
  const char* Bytes(int column, size_t* length) override {
    const Cell& cell = cells_[static_cast<size_t>(column)];
    *length = cell.length;
    return cell.bytes;
  }

 private:
  const std::vector<Column>& columns_;
  std::string stream_;
  size_t count_ = 0;
  int32_t first_ = 1;
  size_t read_ = 0;           // where the next row starts in stream_
  std::vector<Cell> cells_;   // the row read back
  std::vector<Cell> source_;  // the source's row being captured
};

}  // namespace lspx
