// Reading the records of one sheet of an xlsx file: each row of the sheet is a
// record, each cell a field, as text for the same checks as any other format's.
//
// - A number cell gives its number as the file writes it ("42", "0.1", "1E-3"); a
//   cell whose number format shows a date gives ISO text (xlsx_cell.h), in the
//   workbook's date system; a boolean gives "1" or "0"; shared, inline and formula
//   strings give their text, unchanged ("0042" stays "0042").
// - A formula gives the value cached with it; a formula without one, and an error
//   cell (#N/A, #DIV/0! ...), is a field that is unreadable.
// - A cell the row leaves out is NULL, as is one that holds no value.
// - Row and column are the sheet's own: row() and line() give the sheet row, and
//   field i is column i + 1 (column A first).
// - Rows the sheet leaves out, and rows without any value, are records of NULLs up
//   to the last row that holds a value (a row of NULLs is written as no cells, so
//   leaving them out would lose it); rows after it are not records. With a header,
//   the first row with a value is the header, and records follow it.
//
// Only the shared strings are held in memory; the sheet is read row by row.
#pragma once

#include <memory>
#include <string>

#include "engine/pcfile/record_reader.h"
#include "engine/pcfile/xlsx_package.h"

namespace lspx {

// Opens sheet `format.sheet` (or the first worksheet) of the xlsx file at `path`,
// reading its workbook, styles and shared strings. On failure *reader is as it was.
Status OpenXlsxReader(const std::string& path, const RecordFormat& format,
                      const XlsxLimits& limits, std::unique_ptr<RecordReader>* reader);

}  // namespace lspx
