// The pieces of a spreadsheet cell that are text rules rather than XML: its
// reference ("C7"), whether its number format shows a date, the ISO text of a
// date serial, and the _xHHHH_ escapes of the format's strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lspx {

// The sheet's bounds, as Excel has them.
constexpr int64_t kSheetRows = 1048576;
constexpr int kSheetColumns = 16384;

// "C7" to column 3 and row 7. False for anything else, or past the sheet's bounds.
bool ReadCellReference(std::string_view reference, int* column, int64_t* row);

// Column 3 as "C", 27 as "AA".
std::string ColumnLetters(int column);

// What a number format shows of a date serial: nothing (a plain number), a day, a
// time of day, or both.
enum class DateShape { kNone, kDate, kTime, kDateTime };

// The shape of the built-in format `id` when `code` is empty, else of `code`: its
// date letters (y, m, d) and time letters (h, s, m beside them) outside quotes,
// brackets other than elapsed time ([h], [mm], [ss]) and escaped characters.
DateShape DateShapeOf(int id, std::string_view code);

// The text of date serial `serial` (days since the workbook's epoch, the fraction
// the time of day) as a cell of `shape` shows it: "YYYY-MM-DD" for a whole day
// whose format shows no time, "HH:MM:SS[.ffffff]" for a time of day alone whose
// format shows no day, else "YYYY-MM-DD HH:MM:SS[.ffffff]". Times are rounded to
// the microsecond, a serial's own precision. The 1900 system keeps Excel's
// 29 February 1900 (serial 60), which no calendar has: false for it, and for
// serials before the epoch or past 9999-12-31.
bool DateSerialText(double serial, bool date1904, DateShape shape, std::string* text);

// `text` with each _xHHHH_ escape (the format's way to write control characters,
// and _x005F_ for an underscore that would start one) replaced by its character.
void DecodeEscapes(std::string* text);

// Whether the format's escape _xHHHH_ starts at text[at]: what DecodeEscapes takes
// back, and so what a writer must escape (as _x005F_) when it is text of its own.
bool EscapeStartsAt(const char* text, size_t length, size_t at);

}  // namespace lspx
