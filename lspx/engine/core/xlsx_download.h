// Downloads to an xlsx workbook: one sheet, named by the request's Sheet, else after
// the table, else "query"; with Header = yes a header row of the column names.
//
// Each value becomes a typed cell, the same value an upload of the file would find:
// - integers and decimals a number cell where a double holds them at their printed
//   digits and Excel shows them so (at most 15 significant digits, not -0, no NaN
//   or infinity); otherwise a text cell of those digits and a data warning;
// - a DATE or TIMESTAMP column's YYYY-MM-DD[ HH:MM:SS[.fff]] from 1900-03-01 on a
//   date cell with a date format (1900's first two months Excel counts with a
//   29 February that never was); otherwise a text cell and a data warning;
// - text, blobs (as hex digits) and all else a text cell, never a formula;
// - NULL no cell.
// The checks of the other formats come first (cell_formatter.h): a value that
// would come back other than it is goes out with their warning.
//
// The workbook is written on this thread (libxlsxwriter is not thread-safe) into a
// private folder, then copied into the OutputFile that replaces the target whole
// (output_file.h). A sheet that cannot hold the rows, the columns or a cell fails
// the download with a message that names the limit, and the old file stays.
#pragma once

#include "engine/core/outcome.h"
#include "engine/core/request.h"
#include "engine/core/system.h"

namespace lspx {

// The rows of `ranges`, when it is set, else of `rows`; the caller keeps both.
Status DownloadXlsx(const Request& request, TableRanges* ranges, RowSource* rows,
                    Outcome* outcome);

// A cell's value as a double that Excel shows with the same digits: false for text
// that is no number, has more than 15 significant digits, or is -0, NaN, infinite
// or beyond a double's normal range.
bool XlsxNumber(const char* text, size_t length, double* value);

}  // namespace lspx
