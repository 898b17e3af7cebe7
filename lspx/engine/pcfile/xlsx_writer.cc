/*
 * Builds a one-sheet workbook through libxlsxwriter and turns the library's error codes into
 * Status. Create opens the book, adds the sheet and prepares the date formats; the cell methods
 * then write through those pointers, and Close produces the file. The sheet and the formats belong
 * to the book, so cells can be written only between Create and Close.
 */
#include "engine/pcfile/xlsx_writer.h"

#include <xlsxwriter.h>

#include <cstring>

#include "engine/pcfile/xlsx_cell.h"

namespace lspx {

namespace {

// `text` as libxlsxwriter is to be given it: NUL-terminated, with what it would
// not keep escaped as Excel reads escapes back. It escapes the other control
// characters itself; U+FFFE and U+FFFF, which XML cannot hold, are escaped here.
void EscapeText(const char* text, size_t length, std::string* out) {
  out->clear();
  // An escape-like run loses only its underscore to _x005F_; the bytes after it are copied in
  // later turns, so "_x0041_" comes out as "_x005F_x0041_".
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\0') {
      *out += "_x0000_";
    } else if (EscapeStartsAt(text, length, i)) {
      *out += "_x005F_";
    } else if (i + 2 < length && std::memcmp(text + i, "\xEF\xBF", 2) == 0 &&
               (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      *out += text[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
      // With the loop's own step this passes all three bytes of the character.
      i += 2;
    } else {
      *out += text[i];
    }
  }
}

}  // namespace

std::string SheetNameFault(const std::string& name) {
  if (name.empty()) return "is empty";
  // Counted in UTF-16 units, so sixteen emoji of two units each make 32 and are refused.
  if (Utf16Length(name.data(), name.size()) > kXlsxMostSheetCharacters)
    return "is longer than the 31 characters a sheet's name may have";
  if (name.find_first_of("[]:*?/\\") != std::string::npos)
    return "holds one of the characters [ ] : * ? / \\, which a sheet's name may not";
  // front() and back() need a character, which the empty test above ensures.
  if (name.front() == '\'' || name.back() == '\'')
    return "starts or ends with an apostrophe, which a sheet's name may not";
  return std::string();
}

size_t Utf16Length(const char* text, size_t length) {
  size_t units = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Continuation bytes add nothing. A four-byte character, led by F0 or more, is a surrogate
    // pair in UTF-16: F0 9F 98 80 counts 2, C3 A9 counts 1.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;  // a lead byte or ASCII
  }
  return units;
}

XlsxWriter::~XlsxWriter() {
  if (book_ != nullptr) lxw_workbook_free(book_);
}

Status XlsxWriter::Create(const std::string& path, const std::string& folder,
                          const std::string& sheet, std::unique_ptr<XlsxWriter>* writer) {
  // Held here until all is set up, so a failure below frees the book through the destructor.
  std::unique_ptr<XlsxWriter> made(new XlsxWriter());
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(folder.c_str());
  options.use_zip64 = LXW_TRUE;  // a sheet of many rows passes 4 GB unpacked
  made->book_ = workbook_new_opt(path.c_str(), &options);
  if (made->book_ == nullptr)
    return Status::Failure(FailureKind::kPcFile, "the workbook cannot be started");
  made->sheet_ = workbook_add_worksheet(made->book_, sheet.c_str());
  if (made->sheet_ == nullptr)
    return Status::Failure(FailureKind::kPcFile, "the sheet cannot be added");
  // In the order of XlsxDateForm, whose value Date uses as the index into forms_.
  const char* shown[] = {"yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "yyyy-mm-dd hh:mm:ss.000"};
  for (int i = 0; i < 3; ++i) {
    made->forms_[i] = workbook_add_format(made->book_);
    if (made->forms_[i] == nullptr)
      return Status::Failure(FailureKind::kPcFile, "a date format cannot be added");
    format_set_num_format(made->forms_[i], shown[i]);
  }
  *writer = std::move(made);
  return Status();
}

Status XlsxWriter::Check(int error) const {
  if (error == LXW_NO_ERROR) return Status();
  return Status::Failure(FailureKind::kPcFile,
                         lxw_strerror(static_cast<lxw_error>(error)));
}

Status XlsxWriter::Number(uint32_t row, uint16_t column, double value) {
  return Check(worksheet_write_number(sheet_, row, column, value, nullptr));
}

Status XlsxWriter::Text(uint32_t row, uint16_t column, const char* text, size_t length) {
  if (length == 0)
    return Check(worksheet_write_formula_str(sheet_, row, column, "=\"\"", nullptr, ""));
  // The library reads up to the first NUL, so a NUL inside the text has to be escaped before
  // c_str() is passed.
  EscapeText(text, length, &escaped_);
  return Check(worksheet_write_string(sheet_, row, column, escaped_.c_str(), nullptr));
}

Status XlsxWriter::Date(uint32_t row, uint16_t column, const XlsxDate& date,
                        XlsxDateForm form) {
  lxw_datetime when = {date.year, date.month,  date.day,
                       date.hour, date.minute, date.second};
  return Check(worksheet_write_datetime(sheet_, row, column, &when,
                                        forms_[static_cast<int>(form)]));
}

Status XlsxWriter::Close() {
  // The member is cleared before the call so that the destructor does not free the book again.
  lxw_workbook* book = book_;
  book_ = nullptr;  // workbook_close frees it, whatever it returns
  return Check(workbook_close(book));
}

}  // namespace lspx
