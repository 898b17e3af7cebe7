// What a spreadsheet's reader needs of the workbook before its sheet: the sheets
// in the workbook's order and their parts, the date system, the date shape of each
// cell style, and the shared strings (the one part held in memory, under
// XlsxLimits::shared_bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pcfile/xlsx_cell.h"
#include "engine/pcfile/xlsx_package.h"

namespace lspx {

struct XlsxSheet {
  std::string name;
  std::string part;  // "" for a sheet that is no worksheet (a chart)
};

struct XlsxWorkbook {
  std::vector<XlsxSheet> sheets;
  bool date1904 = false;
  std::vector<DateShape> styles;  // by a cell's s attribute
  std::string shared;             // the shared strings one after the other,
  std::vector<uint64_t> ends;     // each ending here

  std::string_view SharedString(size_t index) const {
    uint64_t start = index == 0 ? 0 : ends[index - 1];
    return std::string_view(shared).substr(start, ends[index] - start);
  }
};

// Reads the package's workbook, its styles and its shared strings.
Status ReadWorkbook(XlsxPackage* package, XlsxWorkbook* workbook);

// The sheet named `name` (matched as Excel matches names, without regard to case),
// or for an empty name the first worksheet. Fails with a message that names the
// sheets there are.
Status ChooseSheet(const XlsxWorkbook& workbook, const std::string& path,
                   const std::string& name, const XlsxSheet** sheet);

}  // namespace lspx
