/*
 * Turns the XML of one worksheet into records, one sheet row at a time. Next drives the XML parse;
 * the parse calls back Start, Text and End, which gather a row's cells in cells_ and their text in
 * arena_, and EndRow pauses it once a row with a value is complete. Next then gives out the rows
 * of NULLs that the sheet skipped, and after them the row itself. OpenXlsxReader puts this
 * together: it reads the workbook, chooses the sheet and opens its part before any record is asked
 * for.
 */
#include "engine/pcfile/xlsx_reader.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "engine/pcfile/xlsx_workbook.h"
#include "engine/platform/input_file.h"

namespace lspx {

namespace {

// One cell of the row being read; its text is in the row's arena, or a shared
// string.
struct Cell {
  int column;
  bool unreadable;
  const char* shared;  // the shared string, or null for text in the arena
  // An offset, not a pointer: arena_ may move its storage as later cells of the row are added.
  size_t offset, length;
};

class XlsxReader : public RecordReader, public XmlHandler {
 public:
  XlsxReader(std::unique_ptr<XlsxPackage> package, std::unique_ptr<XlsxWorkbook> workbook,
             const XlsxSheet* sheet, bool header)
      : package_(std::move(package)),
        workbook_(std::move(workbook)),
        sheet_(sheet),
        header_(header) {}

  Status Start() { return package_->OpenPart(sheet_->part, this, &part_); }

  // For a sheet without header whose values are in rows 1 and 4, EndRow sets blank_rows_ to 4 - 1
  // - 1 = 2 when row 4 ends: the calls give row 1, NULLs as rows 2 and 3, then row 4.
  bool Next(std::vector<Field>* fields, Status* status) override {
    for (;;) {
      if (blank_rows_ > 0) {
        --blank_rows_;
        row_ = line_ = ++emitted_row_;
        fields->assign(width_, Field{nullptr, 0});
        return true;
      }
      if (ready_) {
        ready_ = false;
        row_ = line_ = emitted_row_ = cell_row_;
        if (header_) {
          header_ = false;
          // The header counts as row 0, while line_ keeps its place in the sheet.
          row_ = 0;
        }
        Emit(fields);
        return true;
      }
      // When Parse returns true, EndRow has set ready_ and the loop goes round to give the row
      // out. done_ keeps a finished or failed part from being parsed again.
      if (done_ || !part_->Parse(status)) {
        done_ = true;
        fields->clear();
        return false;
      }
    }
  }

  void Start(const char* name, const char** attributes) override {
    if (std::strcmp(name, "row") == 0) {
      StartRow(AttributeValue(attributes, "r"));
    } else if (std::strcmp(name, "c") == 0) {
      StartCell(attributes);
    } else if (in_cell_) {
      if (std::strcmp(name, "v") == 0) {
        in_value_ = has_value_ = true;
      } else if (std::strcmp(name, "f") == 0) {
        has_formula_ = true;
      } else if (std::strcmp(name, "is") == 0) {
        // An inline string is a value even when its text is empty, so it gives an empty string and
        // not NULL.
        has_value_ = inline_ = true;
      } else if (std::strcmp(name, "rPh") == 0) {
        in_phonetic_ = true;
      } else if (std::strcmp(name, "t") == 0 && inline_ && !in_phonetic_) {
        in_value_ = true;
      }
    }
  }

  void End(const char* name) override {
    if (std::strcmp(name, "c") == 0) {
      EndCell();
    } else if (std::strcmp(name, "row") == 0) {
      EndRow();
    } else if (std::strcmp(name, "v") == 0 || std::strcmp(name, "t") == 0) {
      in_value_ = false;
    } else if (std::strcmp(name, "rPh") == 0) {
      in_phonetic_ = false;
    }
  }

  void Text(const char* data, int length) override {
    // Expat may split one text over several calls, and rich text has several t elements, so the
    // pieces are appended.
    if (in_value_) value_.append(data, static_cast<size_t>(length));
  }

 private:
  // "sheet Orders, row 7, column C: " and what is wrong, for XmlPart::Fail.
  void FailCell(const std::string& what) {
    part_->Fail("sheet " + sheet_->name + ", row " + std::to_string(cell_row_) +
                ", column " + ColumnLetters(column_) + ": " + what);
  }

  void StartRow(const char* reference) {
    int64_t row = cell_row_ + 1;
    if (reference != nullptr) {
      int column;
      // The "A" in front lets ReadCellReference check the row number and its bounds: "7" is read
      // as "A7". The column it gives is not used.
      if (!ReadCellReference(std::string("A") + reference, &column, &row) ||
          row <= cell_row_) {
        part_->Fail("sheet " + sheet_->name + ": row \"" + reference + "\" follows row " +
                    std::to_string(cell_row_) +
                    "; rows must be numbered upwards, from 1 to " +
                    std::to_string(kSheetRows) + ".");
        return;
      }
    }
    cell_row_ = row;
    column_ = 0;
    // The last record's fields point into arena_, so they hold only until Next parses on and comes
    // here.
    cells_.clear();
    arena_.clear();
    any_value_ = false;
  }

  void StartCell(const char** attributes) {
    const char* reference = AttributeValue(attributes, "r");
    int column = column_ + 1;
    if (reference != nullptr) {
      int64_t row;
      if (!ReadCellReference(reference, &column, &row) || row != cell_row_ ||
          column <= column_) {
        part_->Fail("sheet " + sheet_->name + ", row " + std::to_string(cell_row_) +
                    ": cell \"" + reference +
                    "\" is out of place; a row's cells go left to right within it.");
        return;
      }
    } else if (column > kSheetColumns) {
      part_->Fail("sheet " + sheet_->name + ", row " + std::to_string(cell_row_) +
                  ": it has more than " + std::to_string(kSheetColumns) + " cells.");
      return;
    }
    column_ = column;
    const char* type = AttributeValue(attributes, "t");
    type_ = type == nullptr ? 'n' : type[0];
    // Both "s" (a shared string's index) and "str" (a formula's text) begin with s, so the latter
    // gets a letter of its own.
    if (type != nullptr && std::strcmp(type, "str") == 0) type_ = 'f';
    if (type != nullptr && std::strcmp(type, "inlineStr") == 0) type_ = 'i';
    const char* style = AttributeValue(attributes, "s");
    shape_ = DateShape::kNone;
    if (style != nullptr) {
      size_t index = static_cast<size_t>(std::strtoull(style, nullptr, 10));
      if (index < workbook_->styles.size()) shape_ = workbook_->styles[index];
    }
    in_cell_ = true;
    has_value_ = has_formula_ = inline_ = in_value_ = in_phonetic_ = false;
    value_.clear();
  }

  void EndCell() {
    in_cell_ = false;
    Cell cell{column_, false, nullptr, arena_.size(), 0};
    // An empty <v> is no number (openpyxl writes one for a formula it did not
    // compute); only a string may be empty.
    if (has_value_ && !inline_ && value_.empty() && type_ != 'f' && type_ != 's')
      has_value_ = false;
    // This test comes before the one for no value, so that a formula without a cached value is
    // unreadable and not NULL.
    if (type_ == 'e' || (!has_value_ && has_formula_)) {
      cell.unreadable = true;
    } else if (!has_value_) {
      return;  // no value: NULL
    } else if (type_ == 's' && !inline_) {
      if (!SharedString(&cell)) return;
    } else if (type_ == 'i' || type_ == 'f') {
      // Decoding waits for the whole value, as an escape may be split between two calls of Text.
      DecodeEscapes(&value_);
      arena_ += value_;
    } else if (shape_ != DateShape::kNone && (type_ == 'n')) {
      double serial = 0;
      auto [end, error] =
          std::from_chars(value_.data(), value_.data() + value_.size(), serial);
      std::string text;
      // from_chars stops at the first character it cannot use, so `end` must be the value's end:
      // "45000x" would otherwise pass as 45000.
      if (error != std::errc() || end != value_.data() + value_.size() ||
          !DateSerialText(serial, workbook_->date1904, shape_, &text)) {
        cell.unreadable = true;
      } else {
        arena_ += text;
      }
    } else {
      arena_ += value_;  // numbers, booleans and ISO dates as the file writes them
    }
    cell.length = cell.shared != nullptr || cell.unreadable ? cell.length
                                                            : arena_.size() - cell.offset;
    cells_.push_back(cell);
    any_value_ = true;
  }

  bool SharedString(Cell* cell) {
    uint64_t index = 0;
    auto [end, error] =
        std::from_chars(value_.data(), value_.data() + value_.size(), index);
    if (error != std::errc() || end != value_.data() + value_.size() ||
        index >= workbook_->ends.size()) {
      FailCell("it names shared string \"" + value_ +
               "\", which the file does not have.");
      return false;
    }
    std::string_view text = workbook_->SharedString(static_cast<size_t>(index));
    // The cell keeps only a pointer: the shared strings are complete before the sheet is read, so
    // their storage does not move.
    cell->shared = text.data();
    cell->length = text.size();
    return true;
  }

  void EndRow() {
    if (!any_value_) return;  // a record of NULLs, if a later row holds a value
    // Blank rows ahead of the header are no records, so the gap is counted only once the header
    // has been given out.
    if (!header_) blank_rows_ = cell_row_ - emitted_row_ - 1;
    ready_ = true;
    part_->Pause();
  }

  void Emit(std::vector<Field>* fields) {
    // The cells ascend by column, so the last is the rightmost. With width_ 3 and a last cell in
    // column 5, the record gets 5 fields, and the extra ones reach the caller.
    size_t width = width_;
    if (!cells_.empty() && static_cast<size_t>(cells_.back().column) > width)
      width = static_cast<size_t>(cells_.back().column);
    fields->assign(width, Field{nullptr, 0});
    for (const Cell& cell : cells_) {
      Field& field = (*fields)[static_cast<size_t>(cell.column - 1)];
      if (cell.unreadable) {
        field.unreadable = true;
      } else {
        field.data = cell.shared != nullptr ? cell.shared : arena_.data() + cell.offset;
        field.length = cell.length;
      }
    }
  }

  std::unique_ptr<XlsxPackage> package_;
  std::unique_ptr<XlsxWorkbook> workbook_;
  const XlsxSheet* sheet_;
  // Declared after package_, so destroyed first: the entry is closed before its archive.
  std::unique_ptr<XmlPart> part_;
  bool header_;  // the next row with a value is the header
  bool ready_ = false, done_ = false;
  int64_t cell_row_ = 0;     // the sheet row being read, or last read
  int64_t emitted_row_ = 0;  // the sheet row of the last record
  int64_t blank_rows_ = 0;   // records of NULLs due before the ready row
  // The row being read.
  std::vector<Cell> cells_;
  std::string arena_;
  bool any_value_ = false;
  // The cell being read.
  int column_ = 0;
  char type_ = 'n';
  DateShape shape_ = DateShape::kNone;
  bool in_cell_ = false, has_value_ = false, has_formula_ = false, inline_ = false;
  bool in_value_ = false, in_phonetic_ = false;
  std::string value_;
};

}  // namespace

Status OpenXlsxReader(const std::string& path, const RecordFormat& format,
                      const XlsxLimits& limits, std::unique_ptr<RecordReader>* reader) {
  {
    // libzip opens the file itself; opening it here first tells a failure in the
    // system's words, as for every other format.
    std::unique_ptr<InputFile> file;
    if (SystemError error = InputFile::Open(path, &file); error.failed()) {
      return Status::Failure(
          FailureKind::kPcFile,
          "PC file " + path + " cannot be read: " + error.words() + ".");
    }
  }
  std::unique_ptr<XlsxPackage> package;
  Status status = XlsxPackage::Open(path, limits, &package);
  if (!status.ok()) return status;
  auto workbook = std::make_unique<XlsxWorkbook>();
  status = ReadWorkbook(package.get(), workbook.get());
  if (!status.ok()) return status;
  const XlsxSheet* sheet = nullptr;
  status = ChooseSheet(*workbook, path, format.sheet, &sheet);
  if (!status.ok()) return status;
  // `sheet` points into the workbook on the heap; moving the unique_ptr does not move that, so it
  // stays valid.
  auto opened = std::make_unique<XlsxReader>(std::move(package), std::move(workbook),
                                             sheet, format.header);
  status = opened->Start();
  if (!status.ok()) return status;
  *reader = std::move(opened);
  return Status();
}

}  // namespace lspx
