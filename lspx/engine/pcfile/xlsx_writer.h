// Writing an xlsx workbook of one sheet, a row at a time, with libxlsxwriter in its
// constant-memory mode: each row goes to a scratch file as soon as the next one
// starts, so memory stays flat at any row count. Rows and columns count from 0 and
// must be written in order.
//
// Cells are typed. Text is always a text cell (an inline string), never a formula,
// whatever it starts with; its characters are kept as Excel reads them back: the
// control characters, NUL among them, as _xHHHH_, and text that would read as such
// an escape with its underscore escaped too. Empty text is a formula ="" whose
// cached value is the empty text: libxlsxwriter writes no cell for an empty
// string, and readers would take that for NULL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/status.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace lspx {

// The format's limits, as Excel has them.
constexpr int64_t kXlsxMostRows = 1048576;
constexpr int64_t kXlsxMostColumns = 16384;
constexpr size_t kXlsxMostCellCharacters = 32767;  // UTF-16 code units
constexpr size_t kXlsxMostSheetCharacters = 31;

// Why `name` cannot name a sheet (empty, longer than 31 characters, a character of
// []:*?/\ , an apostrophe at either end), as a clause that follows "it ", or
// empty when it can.
std::string SheetNameFault(const std::string& name);

// How many UTF-16 code units Excel counts for UTF-8 `text`.
size_t Utf16Length(const char* text, size_t length);

// A calendar date with a time of day, as a date cell holds it.
struct XlsxDate {
  int year = 1900;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  double second = 0;
};

// How a date cell shows its value.
enum class XlsxDateForm { kDate, kTimestamp, kMilliseconds };

class XlsxWriter {
 public:
  ~XlsxWriter();  // frees what Close did not; a workbook not closed stays unwritten

  // Starts the workbook that Close writes to `path`, with its scratch files in
  // `folder` and one sheet named `sheet` (SheetNameFault empty). Stores it in
  // *writer on success; leaves *writer as it was on failure.
  static Status Create(const std::string& path, const std::string& folder,
                       const std::string& sheet, std::unique_ptr<XlsxWriter>* writer);

  // Each fails only where libxlsxwriter does (its scratch file cannot be written).
  Status Number(uint32_t row, uint16_t column, double value);
  // `text` is UTF-8 of at most kXlsxMostCellCharacters.
  Status Text(uint32_t row, uint16_t column, const char* text, size_t length);
  Status Date(uint32_t row, uint16_t column, const XlsxDate& date, XlsxDateForm form);
  // Writes the whole file.
  Status Close();

 private:
  XlsxWriter() = default;
  Status Check(int error) const;

  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* forms_[3] = {};
  std::string escaped_;
};

}  // namespace lspx
