#include "engine/core/row_formatter.h"

namespace lspx {

RowFormatter::RowFormatter(const WriterFormat& format, const std::string& title,
                           std::unique_ptr<Charset> charset)
    : charset_(std::move(charset)),
      // The page's start goes to the file once; this writer gives rows only.
      writer_(NewRecordWriter(format.format, &unused_, title, format.charset,
                              format.delimiter)),
      cells_(writer_.get(), charset_.get()) {}

bool RowFormatter::Format(RowSource* rows, int32_t row, std::vector<DataError>* errors) {
  const std::vector<Column>& columns = rows->columns();
  size_t count = columns.size();
  if (row_.size() != count) row_.resize(count);
  rows->ReadCells(row_.data());
  writer_->BeginRow();
  bool keep = true;
  // Through pointers: the compiler cannot know that no call changes the vectors.
  const Column* column = columns.data();
  const RowSource::Cell* cell = row_.data();
  for (size_t i = 0; i < count; ++i) {
    DataCheck kind = cells_.Write(cell[i], column[i]);
    if (!kind) continue;
    errors->push_back(DataError{*kind, row, static_cast<int32_t>(i + 1)});
    if (!IsWarning(*kind)) keep = false;
  }
  if (!keep) {
    writer_->DiscardRow();
    return false;
  }
  writer_->EndRow();
  return true;
}

}  // namespace lspx
