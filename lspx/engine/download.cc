// Downloads: the rows of a table or a query, written to the PC file.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "charset.h"
#include "output_file.h"
#include "record_writer.h"
#include "transfer.h"

namespace lspx {

namespace {

// Appends two digits per byte, high half first, so 0x0A gives 0A. The cast to unsigned keeps bytes
// from 0x80 up from becoming a negative index.
void AppendHex(const char* bytes, size_t length, std::string* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 15]);
  }
}

// Writes one cell; returns a data error kind or 0.
class CellFormatter {
 public:
  CellFormatter(RecordWriter* writer, Charset* charset) : writer_(writer), charset_(charset) {}

  // Integers, reals, blobs and nulls skip the character set and return 0; the text branch alone
  // can report a data error.
  int Write(RowSource* rows, int index, const Column& column) {
    char number[64];
    switch (rows->Kind(index)) {
      case RowSource::kNull:
        writer_->Null();
        return 0;
      case RowSource::kInteger: {
        auto end = std::to_chars(number, number + sizeof number, rows->Integer(index)).ptr;
        size_t length = static_cast<size_t>(end - number);
        if (column.type.kind == ColumnKind::kDecimal && column.type.scale > 0) {
          // A whole number in a decimal column keeps the column's scale.
          number[length++] = '.';
          // The whole number 5 with scale 2 comes out as 5.00. The length test keeps the zeros
          // inside the 64-byte buffer.
          for (int i = 0; i < column.type.scale && length < sizeof number; ++i) {
            number[length++] = '0';
          }
        }
        writer_->Number(number, length);
        return 0;
      }
      case RowSource::kReal:
        writer_->Number(number, FormatReal(rows->Real(index), column, number, sizeof number));
        return 0;
      case RowSource::kBlob: {
        size_t length;
        const char* bytes = rows->Bytes(index, &length);
        scratch_.clear();
        AppendHex(bytes, length, &scratch_);
        writer_->Number(scratch_.data(), scratch_.size());
        return 0;
      }
      case RowSource::kText:
      default: {
        size_t length;
        const char* text = rows->Bytes(index, &length);
        int kind = 0;
        // A UTF-8 file takes the source's bytes as they are. Otherwise text points into scratch_,
        // which must stay unchanged until Text has run. A failed conversion is only a warning, so
        // the cell is still written.
        if (!charset_->is_utf8()) {
          scratch_.clear();
          if (!charset_->FromUtf8(text, length, &scratch_)) kind = lspdtWarningUntranslatableField;
          text = scratch_.data();
          length = scratch_.size();
        }
        int written = writer_->Text(text, length);
        // What the format cannot write at all outweighs a character set's '?'.
        if (written != 0 && !IsWarning(written)) return written;
        return kind != 0 ? kind : written;
      }
    }
  }

 private:
  static size_t FormatReal(double value, const Column& column, char* out, size_t size) {
    if (column.type.kind == ColumnKind::kDecimal && column.type.precision > 0) {
      // Decimals keep their declared scale: 725842.50, not 725842.5.
      return FormatScaled(value, column.type.scale, out, size);
    }
    // Whole values go through int64_t because the shortest form of a double may use an exponent:
    // 100000.0 would print as 1e+05. The bound lies just under 2^63, where the cast would become
    // undefined; NaN and infinity fail these tests too.
    if (column.type.kind == ColumnKind::kInteger && std::nearbyint(value) == value &&
        std::fabs(value) < 9.2e18) {
      return static_cast<size_t>(
          std::to_chars(out, out + size, static_cast<int64_t>(value)).ptr - out);
    }
    return static_cast<size_t>(std::to_chars(out, out + size, value).ptr - out);
  }

  // `value` with exactly `scale` digits after the point. Values of up to 15 digits,
  // as decimal columns store them, scale to a whole number exactly.
  static size_t FormatScaled(double value, int scale, char* out, size_t size) {
    static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                     1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // kPowers ends at 1e15, so a larger scale takes 1e300 to force the snprintf route below
    // instead of indexing past the table.
    double scaled = scale <= 15 ? value * kPowers[scale] : 1e300;
    if (std::fabs(scaled) >= 1e15) {
      int length = std::snprintf(out, size, "%.*f", scale, value);
      return length > 0 ? static_cast<size_t>(length) : 0;
    }
    int64_t whole = std::llround(scaled);
    uint64_t magnitude = whole < 0 ? 0 - static_cast<uint64_t>(whole) : static_cast<uint64_t>(whole);
    char digits[24];
    size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    size_t points = static_cast<size_t>(scale);
    // At least one digit before the point: 0.05, not .05.
    size_t pad = count < points + 1 ? points + 1 - count : 0;
    // For 0.05 with scale 2, whole is 5: count 1, pad 2, total 3, and the point goes in before
    // index 1. For 725842.5, whole is 72584250: pad 0, total 8, and the point goes in before index
    // 6.
    size_t total = count + pad;
    size_t length = 0;
    // The sign comes from the rounded number, so -0.001 at scale 2 prints 0.00, not -0.00.
    if (whole < 0) out[length++] = '-';
    for (size_t i = 0; i < total; ++i) {
      if (i == total - points && points > 0) out[length++] = '.';
      out[length++] = i < pad ? '0' : digits[i - pad];
    }
    static_cast<void>(size);  // at most 1 + 16 + 1 bytes here
    return length;
  }

  RecordWriter* writer_;
  Charset* charset_;
  std::string scratch_;
};

}  // namespace

Status Download(const Request& request, System* system, Outcome* outcome) {
  std::unique_ptr<Charset> charset;
  Status status = OpenRequestCharset(request, &charset);
  if (!status.ok()) return status;
  std::unique_ptr<RowSource> rows;
  status = request.table.value.empty() ? system->ReadQuery(request.query, &rows)
                                       : system->ReadTable(request.table, &rows);
  if (!status.ok()) return status;

  // The source is opened before the file is created, so a failure up to here leaves nothing on
  // disk. From here on an early return destroys the file object, which removes the temporary
  // unless it was committed.
  OutputFile* created = nullptr;
  if (!(status = OutputFile::Create(request.pc_file, &created)).ok()) return status;
  std::unique_ptr<OutputFile> file(created);
  std::string title = request.table.value.empty() ? "query" : request.table.value;
  std::unique_ptr<RecordWriter> writer =
      NewRecordWriter(request.format, file.get(), title, request.charset);
  const std::vector<Column>& columns = rows->columns();
  if (request.header) {
    std::vector<std::string> names;
    for (const Column& column : columns) {
      std::string name;
      charset->FromUtf8(column.name.data(), column.name.size(), &name);
      names.push_back(name);
    }
    writer->Header(names);
  }

  CellFormatter cells(writer.get(), charset.get());
  int32_t row = 0;
  while (rows->Next(&status)) {
    // Counts the rows read, including those left out, whereas outcome->rows counts those kept:
    // with row 2 of 3 discarded, an error in the last still names row 3 while rows ends at 2.
    ++row;
    writer->BeginRow();
    bool keep = true;
    for (size_t i = 0; i < columns.size(); ++i) {
      int kind = cells.Write(rows.get(), static_cast<int>(i), columns[i]);
      if (kind == 0) continue;
      outcome->data_errors.push_back(DataError{kind, row, static_cast<int32_t>(i + 1)});
      if (!IsWarning(kind)) keep = false;
    }
    if (!keep) {
      writer->DiscardRow();
      continue;
    }
    writer->EndRow();
    ++outcome->rows;
    // Flushing waits until the row has ended, because a row already handed to the file could no
    // longer be taken back.
    if (!(status = file->Flush(false)).ok()) return status;
  }
  // Next also stops the loop when reading fails; without this test a partial result would be
  // committed as if complete.
  if (!status.ok()) return status;
  writer->Finish();
  // Warnings count here as well as errors. The test has to come before Commit, which puts the file
  // in the target's place.
  if (request.fail_on_data_error && !outcome->data_errors.empty()) {
    return Status::Failure(LSPX_E_DATAERROR,
                           std::to_string(outcome->data_errors.size()) +
                               " data errors or warnings, and the request asks that any "
                               "fail the transfer: PC file " + request.pc_file +
                               (file->streamed() ? ": " + file->Outcome()
                                                 : " was left as it was."));
  }
  if (!(status = file->Commit()).ok()) return status;
  if (request.format == FileFormat::kHtml) outcome->html_tables = 1;
  return Status();
}

}  // namespace lspx
