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
  writer_->BeginRow();
  bool keep = true;
  for (size_t i = 0; i < columns.size(); ++i) {
    DataCheck kind = cells_.Write(rows, static_cast<int>(i), columns[i]);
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
