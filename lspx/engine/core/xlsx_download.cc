/*
 * Writes a download into one sheet of an xlsx workbook. Each cell goes through the shared
 * CellFormatter into a capturing writer and is then classed as number, date or text, so that a
 * native cell is used just where it holds the value. A row is collected whole before its cells are
 * put, since an error in a late column leaves out the entire row. The workbook is built in a
 * scratch folder, closed, copied to the output file and committed last, so a failure on the way
 * leaves the target alone. Column and row limits are checked ahead of the cells they concern.
 */
#include "engine/core/xlsx_download.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cell_formatter.h"
#include "engine/pcfile/charset.h"
#include "engine/pcfile/record_writer.h"
#include "engine/pcfile/xlsx_writer.h"
#include "engine/platform/input_file.h"
#include "engine/platform/output_file.h"
#include "engine/platform/private_folder.h"
#include "engine/platform/signal_cleanup.h"

namespace lspx {

namespace {

// Tests the ASCII range directly, so the locale plays no part and bytes above 127 are simply not
// digits.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes what CellFormatter writes for one cell: no cell, a number's text, or text.
class CellCapture : public RecordWriter {
 public:
  enum Kind { kNull, kNumber, kText };

  // unused_ is constructed after the base class, so the base constructor may keep this address but
  // must not touch the buffer yet.
  CellCapture() : RecordWriter(&unused_) {}
  std::vector<DataCheck> Header(const std::vector<std::string>& names) override {
    return std::vector<DataCheck>(names.size());
  }
  void BeginRow() override {}
  // Leaves the text of an earlier cell in text_, so kind() has to be checked for kNull before
  // text() is read.
  void Null() override { kind_ = kNull; }
  void Number(const char* text, size_t length) override {
    kind_ = kNumber;
    text_.assign(text, length);
  }
  DataCheck Text(const char* text, size_t length) override {
    kind_ = kText;
    text_.assign(text, length);
    return std::nullopt;
  }
  void EndRow() override {}
  void DiscardRow() override {}
  void Finish() override {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  RowBuffer unused_;
  Kind kind_ = kNull;
  std::string text_;
};

// One cell of a row, held until the row is known to be kept.
struct Cell {
  enum Type { kNone, kNumber, kText, kDate } type = kNone;
  double number = 0;
  XlsxDate date;
  XlsxDateForm form = XlsxDateForm::kDate;
  size_t offset = 0;  // kText: its bytes in the row's text
  size_t length = 0;
};

// Does no checking of its own: HasDigits must have accepted the same span first.
int Digits(const std::string& text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Tests the bounds at each position, so a text that ends too early gives false and callers need
// not check its length before.
bool HasDigits(const std::string& text, size_t at, size_t count) {
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || !IsDigit(text[i])) return false;
  }
  return true;
}

// 2000 and 2024 are leap years, 1900 is not.
bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// YYYY-MM-DD, and for a timestamp " HH:MM:SS" with at most three fraction digits
// that are not zero, from 1900-03-01 to 9999-12-31.
bool ReadDate(const std::string& text, bool timestamp, XlsxDate* date,
              XlsxDateForm* form) {
  // The length test stands before text[4] and text[7] are read; the checks to its left and right
  // guard their own bounds.
  if (!HasDigits(text, 0, 4) || text.size() < 10 || text[4] != '-' ||
      !HasDigits(text, 5, 2) || text[7] != '-' || !HasDigits(text, 8, 2)) {
    return false;
  }
  date->year = Digits(text, 0, 4);
  date->month = Digits(text, 5, 2);
  date->day = Digits(text, 8, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap-year test adds 1 to February's 28. Dates before March 1900 are refused because Excel
  // counts a 29 February 1900 that never existed, which shifts the serial numbers before it by a
  // day.
  if (date->month < 1 || date->month > 12 || date->day < 1 ||
      date->day > kDays[date->month - 1] + (date->month == 2 && IsLeapYear(date->year)) ||
      date->year < 1900 || (date->year == 1900 && date->month < 3)) {
    return false;
  }
  *form = XlsxDateForm::kDate;
  // A plain date must end here; any trailing text makes it no date.
  if (!timestamp) return text.size() == 10;
  if (text.size() < 19 || text[10] != ' ' || !HasDigits(text, 11, 2) || text[13] != ':' ||
      !HasDigits(text, 14, 2) || text[16] != ':' || !HasDigits(text, 17, 2)) {
    return false;
  }
  date->hour = Digits(text, 11, 2);
  date->minute = Digits(text, 14, 2);
  int second = Digits(text, 17, 2);
  // An hour of 24 is refused, so a timestamp of 24:00:00 ends up as a text cell with a warning.
  if (date->hour > 23 || date->minute > 59 || second > 59) return false;
  *form = XlsxDateForm::kTimestamp;
  int milliseconds = 0;
  if (text.size() > 19) {
    // Position 19 is the point and the fraction starts at 20. A lone point gives 0 digits and is
    // refused.
    size_t digits = text.size() - 20;
    if (text[19] != '.' || digits == 0 || !HasDigits(text, 20, digits)) return false;
    // Position 23 is the fourth fraction digit: .120000 passes, .120001 does not.
    for (size_t i = 23; i < text.size(); ++i) {
      if (text[i] != '0') return false;  // finer than Excel shows
    }
    // Short fractions are padded with zeros on the right: .5 gives 500 milliseconds, .12 gives
    // 120.
    for (size_t i = 0; i < 3; ++i)
      milliseconds = milliseconds * 10 + (i < digits ? text[20 + i] - '0' : 0);
    *form = XlsxDateForm::kMilliseconds;
  }
  date->second = second + milliseconds / 1000.0;
  return true;
}

// Puts a comma wherever the digits still to come are a multiple of three: 1048576 has 6 left after
// the first and 3 after the fourth, giving 1,048,576.
std::string Count(int64_t count) {
  std::string digits = std::to_string(count), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// The message promises that the target is unchanged, so this may be returned only before the
// output file is committed.
Status Unwritten(const Request& request, const std::string& what) {
  return Status::Failure(FailureKind::kPcFile, "PC file " + request.pc_file +
                                                   " cannot be written: " + what +
                                                   "; the file was left as it was.");
}

// The sheet's name: the request's Sheet, else the table's, else "query".
Status ChooseSheet(const Request& request, std::string* sheet) {
  // A name that cannot be a sheet's is refused, not altered, and the message points at the setting
  // it came from.
  const Setting& named = request.sheet.value.empty() ? request.table : request.sheet;
  *sheet = named.value.empty() ? "query" : named.value;
  std::string fault = SheetNameFault(*sheet);
  if (fault.empty()) return Status();
  if (!request.sheet.value.empty()) {
    return Status::Failure(FailureKind::kPcFile,
                           RequestPlace(request, request.sheet.line) + "Sheet \"" +
                               *sheet + "\" " + fault + ".");
  }
  return Status::Failure(FailureKind::kPcFile,
                         "Table " + *sheet + " (request line " +
                             std::to_string(request.table.line) +
                             ") cannot name the xlsx sheet: its name " + fault +
                             ". Name the sheet with Sheet in [PC File].");
}

// Writes the rows into one sheet, a row at a time, and keeps each row's data
// errors; a row with an error (not a warning) is left out, as in every format.
class SheetRows {
 public:
  SheetRows(const Request& request, Charset* charset, XlsxWriter* book, Outcome* outcome)
      : request_(request), cells_(&capture_, charset), book_(book), outcome_(outcome) {}

  // Must run before the first Row, as it moves next_ past the header line. Without it the data
  // starts at sheet row 0.
  Status Header(const std::vector<Column>& columns) {
    next_ = 1;
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string& name = columns[i].name;
      std::string valid;
      // A name with invalid UTF-8 is still written, with replacement characters, and reported as a
      // data error of row 0, which stands for the header.
      AppendReplacingInvalidUtf8(name.data(), name.size(), "\xEF\xBF\xBD", &valid);
      if (valid != name) {
        outcome_->data_errors.push_back(DataError{DataErrorKind::kWarningUntranslatable,
                                                  0, static_cast<int32_t>(i + 1)});
      }
      if (Utf16Length(valid.data(), valid.size()) > kXlsxMostCellCharacters) {
        return Unwritten(request_, "the name of column " + std::to_string(i + 1) +
                                       " is longer than the 32,767 characters of a cell");
      }
      Status status =
          book_->Text(0, static_cast<uint16_t>(i), valid.data(), valid.size());
      if (!status.ok()) return Failed(status);
    }
    return Status();
  }

  // The current row of `rows`, the download's row `row`.
  // Fails when the download's rows up to `last` cannot all stand in the sheet.
  Status Holds(int64_t last) const {
    // The header takes one of the sheet's rows: with a limit of 1,048,576, a download with a
    // header may have 1,048,575.
    if (last + (request_.header ? 1 : 0) <= kXlsxMostRows) return Status();
    return Unwritten(
        request_, "the rows pass the " + Count(kXlsxMostRows) + " rows of an xlsx sheet" +
                      (request_.header ? ", the header row among them" : ""));
  }

  // `row` numbers the rows read and goes into messages and data errors; next_ advances only for
  // rows kept. With a header, if row 2 of three is left out, row 3 lands at sheet index 2, right
  // below row 1, and the error still says row 2.
  Status Row(RowSource* rows, int64_t row) {
    Status status = Holds(row);
    if (!status.ok()) return status;
    const std::vector<Column>& columns = rows->columns();
    row_cells_.resize(columns.size());
    row_text_.clear();
    bool keep = true;
    for (size_t i = 0; i < columns.size(); ++i) {
      DataCheck kind = Take(rows, static_cast<int>(i), columns[i], &row_cells_[i]);
      // An overlong text fails the whole download, even in a row that an error would leave out.
      if (row_cells_[i].type == Cell::kText &&
          Utf16Length(row_text_.data() + row_cells_[i].offset, row_cells_[i].length) >
              kXlsxMostCellCharacters) {
        return Unwritten(request_, "the value of row " + std::to_string(row) +
                                       ", column " + std::to_string(i + 1) +
                                       " is longer than the 32,767 characters of a cell");
      }
      if (!kind) continue;
      outcome_->data_errors.push_back(
          DataError{*kind, static_cast<int32_t>(row), static_cast<int32_t>(i + 1)});
      if (!IsWarning(*kind)) keep = false;
    }
    // Nothing has been put in the sheet yet, so leaving the row out needs no undoing, and next_
    // stays for the following row.
    if (!keep) return Status();
    for (size_t i = 0; i < columns.size(); ++i) {
      Status put = Put(static_cast<uint16_t>(i), row_cells_[i]);
      if (!put.ok()) return Failed(put);
    }
    ++next_;
    ++outcome_->rows;
    return Status();
  }

 private:
  // What the cell becomes, and what its checks found.
  DataCheck Take(RowSource* rows, int index, const Column& column, Cell* cell) {
    RowSource::CellKind source = rows->Kind(index);
    DataCheck found = cells_.Write(rows, index, column);
    cell->type = Cell::kNone;
    // Only kNull matters here. Whether a value is a number is decided from the source kind and the
    // column type, not from the captured kind.
    if (capture_.kind() == CellCapture::kNull) return found;
    const std::string& text = capture_.text();
    // Decimals that arrive as text are tried as numbers too; text in other columns stays text even
    // if it is all digits.
    bool numeric =
        source == RowSource::kInteger || source == RowSource::kReal ||
        (source == RowSource::kText && column.type.kind == ColumnKind::kDecimal);
    bool dated =
        source == RowSource::kText && (column.type.kind == ColumnKind::kDate ||
                                       column.type.kind == ColumnKind::kTimestamp);
    // A value that does not fit a double, such as a 19-digit integer without trailing zeros, falls
    // through to a text cell that keeps its digits.
    if (numeric && XlsxNumber(text.data(), text.size(), &cell->number)) {
      cell->type = Cell::kNumber;
      return found;
    }
    if (dated && ReadDate(text, column.type.kind == ColumnKind::kTimestamp, &cell->date,
                          &cell->form)) {
      cell->type = Cell::kDate;
      return found;
    }
    cell->type = Cell::kText;
    // An offset is kept, not a pointer, because appending later cells can move row_text_ in
    // memory.
    cell->offset = row_text_.size();
    cell->length = text.size();
    row_text_ += text;
    // A number or a date that only a text cell holds as it is.
    bool looked_numeric = source != RowSource::kText || LooksNumeric(text);
    // An earlier finding takes precedence. Decimal text that does not read as a number at all gets
    // no warning, as no number was lost by storing it as text.
    if (!found && ((numeric && looked_numeric) || dated))
      return DataErrorKind::kWarningUntranslatable;
    return found;
  }

  static bool LooksNumeric(const std::string& text) {
    char* end = nullptr;
    if (text.empty()) return false;
    std::strtod(text.c_str(), &end);
    // True only if strtod consumed the whole text: "12.5" passes, "12.5x" does not.
    return end == text.c_str() + text.size();
  }

  Status Put(uint16_t column, const Cell& cell) {
    uint32_t row = static_cast<uint32_t>(next_);
    switch (cell.type) {
      case Cell::kNumber:
        return book_->Number(row, column, cell.number);
      case Cell::kDate:
        return book_->Date(row, column, cell.date, cell.form);
      case Cell::kText:
        return book_->Text(row, column, row_text_.data() + cell.offset, cell.length);
      case Cell::kNone:
      default:
        return Status();
    }
  }

  Status Failed(const Status& status) const {
    return Unwritten(request_, "the spreadsheet writer failed: " + status.message());
  }

  const Request& request_;
  // Declared before cells_, which is constructed with its address.
  CellCapture capture_;
  CellFormatter cells_;
  XlsxWriter* book_;
  Outcome* outcome_;
  int64_t next_ = 0;  // the sheet's row to write next, from 0
  std::vector<Cell> row_cells_;
  std::string row_text_;
};

// Every row of the ranges in order, or of `rows`, through *sheet.
Status WriteAll(TableRanges* ranges, RowSource* rows, SheetRows* sheet) {
  Status status;
  // Counts on across ranges, so row numbers refer to the whole download.
  int64_t row = 1;
  if (ranges == nullptr) {
    while (rows->Next(&status)) {
      Status written = sheet->Row(rows, row++);
      if (!written.ok()) return written;
    }
    return status;
  }
  RowRange range;
  // A range from row 1001 with 500 rows is checked for row 1500 before it is read. An open range
  // has no count to go by, so Row checks it row by row.
  while (ranges->NextRange(0, &range, &status)) {
    // A counted range that the sheet cannot hold fails before it is read.
    Status read = range.open ? Status() : sheet->Holds(range.first_row + range.rows - 1);
    if (!read.ok()) return read;
    RowSource* part = nullptr;
    read = ranges->Read(0, range, &part);
    if (!read.ok()) return read;
    while (part->Next(&read)) {
      Status written = sheet->Row(part, row++);
      if (!written.ok()) return written;
    }
    if (!read.ok()) return read;
  }
  return status;
}

// Hands the finished workbook at `path` to `file`, which replaces the target.
Status CopyInto(const Request& request, const std::string& path, OutputFile* file) {
  std::unique_ptr<InputFile> book;
  SystemError error = InputFile::Open(path, &book);
  std::vector<char> bytes(1 << 20);
  size_t got = 0;
  // The error is tested before Read, so `book` is not used when the open failed. A read of 0 bytes
  // is the end of the file.
  while (!error.failed() &&
         !(error = book->Read(bytes.data(), bytes.size(), &got)).failed() && got > 0) {
    file->Append(bytes.data(), got);
    // Flushing after each piece keeps the memory used to about one buffer, whatever the workbook's
    // size.
    Status status = file->Flush(false);
    if (!status.ok()) return status;
  }
  if (error.failed())
    return Unwritten(request, "the finished workbook cannot be read: " + error.words());
  return Status();
}

}  // namespace

// Accepts an optional sign, digits with at most one point, and an optional exponent, with no more
// than 15 significant digits, which a double carries and gives back unchanged. *value is set only
// on success.
bool XlsxNumber(const char* text, size_t length, double* value) {
  size_t i = length > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  size_t significant = 0, zeros = 0, digits = 0;
  bool seen = false, point = false;
  for (; i < length && (IsDigit(text[i]) || (text[i] == '.' && !point)); ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    ++digits;
    if (text[i] == '0') {
      // "1002" counts 1, holds two zeros, then adds 2 + 1 at the last digit, giving 4. "0.00120"
      // counts 2: leading zeros come before `seen`, and the trailing one is never added.
      if (seen) ++zeros;  // trailing zeros count only once a digit follows
      continue;
    }
    seen = true;
    significant += zeros + 1;
    zeros = 0;
  }
  if (digits == 0) return false;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    size_t k = i + 1;
    if (k < length && (text[k] == '-' || text[k] == '+')) ++k;
    if (k == length) return false;
    for (; k < length; ++k) {
      if (!IsDigit(text[k])) return false;
    }
    i = length;
  }
  // Anything left over, such as a second point or a blank, stops the scan early and leaves i short
  // of the length.
  if (i != length || significant > 15) return false;
  std::string copy(text, length);
  double number = std::strtod(copy.c_str(), nullptr);
  // Refuses infinity from a huge exponent, negative zero, and nonzero values below the smallest
  // normal double, which have less precision.
  if (!std::isfinite(number) || (number == 0 && std::signbit(number)) ||
      (number != 0 && std::fabs(number) < 2.2250738585072014e-308)) {
    return false;
  }
  *value = number;
  return true;
}

// Takes its rows from `ranges`, or from `rows` when `ranges` is null.
Status DownloadXlsx(const Request& request, TableRanges* ranges, RowSource* rows,
                    Outcome* outcome) {
  const std::vector<Column>& columns = ranges ? ranges->columns() : rows->columns();
  // Passing this check also means a column index fits the uint16_t that the workbook writer takes.
  if (static_cast<int64_t>(columns.size()) > kXlsxMostColumns) {
    return Unwritten(request, "its " + Count(static_cast<int64_t>(columns.size())) +
                                  " columns pass the 16,384 columns of an xlsx sheet");
  }
  std::string sheet;
  Status status = ChooseSheet(request, &sheet);
  if (!status.ok()) return status;
  std::unique_ptr<Charset> own_charset;
  Charset* charset;
  status = TransferCharset(request, &own_charset, &charset);
  if (!status.ok()) return status;
  std::unique_ptr<OutputFile> file;
  // Created before any row is read, so a target that cannot be opened fails before the long work.
  status = OutputFile::Create(request.pc_file, &file);
  if (!status.ok()) return status;

  std::unique_ptr<PrivateFolder> folder;
  SystemError error = PrivateFolder::Create(&folder);
  if (error.failed())
    return Unwritten(request,
                     "no folder for the workbook's scratch files: " + error.words());
  std::string path = folder->File("book.xlsx");
  // Declared after the folder and before the book, so on return the book goes first and the folder
  // last.
  RemoveOnSignal remove;
  remove.Arm(path);
  std::unique_ptr<XlsxWriter> book;
  status = XlsxWriter::Create(path, folder->path(), sheet, &book);
  if (!status.ok()) return Unwritten(request, status.message());
  SheetRows sheet_rows(request, charset, book.get(), outcome);
  if (request.header) status = sheet_rows.Header(columns);
  if (!status.ok()) return status;
  status = WriteAll(ranges, rows, &sheet_rows);
  if (!status.ok()) return status;
  // Warnings count here too, those for header names included, because all of them are in
  // data_errors.
  if (request.fail_on_data_error && !outcome->data_errors.empty()) {
    return Status::Failure(FailureKind::kDataErrors,
                           DataErrorCount(outcome->data_errors.size()) +
                               ", and the request asks that any fail the transfer: PC "
                               "file " +
                               request.pc_file + " was left as it was.");
  }
  // The workbook has to be closed before it is copied, since closing completes the file.
  status = book->Close();
  if (!status.ok())
    return Unwritten(request, "the workbook cannot be written: " + status.message());
  status = CopyInto(request, path, file.get());
  if (!status.ok()) return status;
  // The last step, reached only with the whole workbook handed over.
  return file->Commit();
}

}  // namespace lspx
