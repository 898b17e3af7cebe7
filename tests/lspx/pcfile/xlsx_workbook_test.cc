/*
 * Checks what ReadWorkbook gathers from a package (sheets, date system, cell styles and shared
 * strings) and how ChooseSheet then picks a sheet from it. Read writes a book to a file, opens the
 * package and fills an XlsxWorkbook, giving "" or the shortened failure. The ChooseSheet test
 * needs no file: it fills the sheet list by hand.
 */
#include "engine/pcfile/xlsx_workbook.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "xlsx_files.h"

namespace {

using lspx::DateShape;
using lspx::XlsxWorkbook;

// Reads the workbook of `book`; "" or the failure's message after "PC file <path>, ".
std::string Read(const xlsx_files::Book& book, XlsxWorkbook* workbook,
                 const lspx::XlsxLimits& limits = lspx::XlsxLimits()) {
  // Declared before the package, so it is destroyed after it and the directory outlives the open
  // file.
  TempDir dir;
  std::unique_ptr<lspx::XlsxPackage> package;
  lspx::Status status = lspx::XlsxPackage::Open(
      dir.Write("in.xlsx", xlsx_files::Xlsx(book)), limits, &package);
  // Runs only on an open package; a failure of either step leaves through the same return below.
  if (status.ok()) status = lspx::ReadWorkbook(package.get(), workbook);
  if (status.ok()) return "";
  // Cuts at the first ", ", so this suits only messages that have one after the path.
  return status.message().substr(status.message().find(", ") + 2);
}

TEST(ReadWorkbook, SheetsDateSystemStylesAndSharedStrings) {
  xlsx_files::Book book;
  book.sheets = {{"Orders", xlsx_files::Sheet("")}, {"Notes", xlsx_files::Sheet("")}};
  book.date1904 = true;
  // Written by hand because SharedStrings makes plain entries only. These are an empty <t/>, a
  // string in two formatted runs with a phonetic reading, and one with escapes.
  book.shared = std::string("<sst xmlns=\"") + xlsx_files::kMain +
                "\"><si><t>0042</t></si><si><t/></si>"
                "<si><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space=\"preserve\"> "
                "text</t></r><rPh><t>phonetic</t></rPh></si>"
                "<si><t>a_x000D_&#10;b &amp; &lt;c&gt;</t></si></sst>";
  XlsxWorkbook workbook;
  ASSERT_EQ(Read(book, &workbook), "");
  ASSERT_EQ(workbook.sheets.size(), 2u);
  EXPECT_EQ(workbook.sheets[0].name, "Orders");
  // The relationship's target is "worksheets/sheet1.xml", relative to the workbook's folder xl,
  // and must come out as a full part name.
  EXPECT_EQ(workbook.sheets[0].part, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(workbook.sheets[1].part, "xl/worksheets/sheet2.xml");
  EXPECT_TRUE(workbook.date1904);
  // One shape for each cell format, in order, as cells refer to them by position. The fourth uses
  // built-in format 14, which has no entry among the number formats.
  EXPECT_EQ(workbook.styles, (std::vector<DateShape>{
                                 DateShape::kNone, DateShape::kDate, DateShape::kDateTime,
                                 DateShape::kDate, DateShape::kTime, DateShape::kNone}));
  // The empty string needs its place too, or the indexes after it would shift.
  ASSERT_EQ(workbook.ends.size(), 4u);
  EXPECT_EQ(workbook.SharedString(0), "0042");
  EXPECT_EQ(workbook.SharedString(1), "");
  // The runs are joined with their spaces, "rich " and " text", hence two in the middle; the
  // phonetic reading is left out.
  EXPECT_EQ(workbook.SharedString(2), "rich  text");
  EXPECT_EQ(workbook.SharedString(3), "a\r\nb & <c>");
}

TEST(ReadWorkbook, SharedStringsOverTheirBoundFail) {
  xlsx_files::Book book;
  book.sheets = {{"S", xlsx_files::Sheet("")}};
  book.shared = xlsx_files::SharedStrings({std::string(100, 'a'), std::string(100, 'b')});
  lspx::XlsxLimits limits;
  // Each string costs its bytes and 8 for its end, so the two need 200 + 16 = 216. 208 falls short
  // by one end, and 216 is just enough.
  limits.shared_bytes = 200 + 8;  // the text and the first string's end
  XlsxWorkbook workbook;
  EXPECT_EQ(Read(book, &workbook, limits),
            "part xl/sharedStrings.xml: its shared strings take more than the 208 bytes "
            "they may take in memory.");
  limits.shared_bytes = 200 + 16;
  XlsxWorkbook fits;
  EXPECT_EQ(Read(book, &fits, limits), "");
}

TEST(ReadWorkbook, APackageWithoutAWorkbook) {
  TempDir dir;
  std::string path =
      dir.Write("in.xlsx", xlsx_files::Zip({{"word/document.xml", "<w/>"}}));
  std::unique_ptr<lspx::XlsxPackage> package;
  ASSERT_TRUE(lspx::XlsxPackage::Open(path, lspx::XlsxLimits(), &package).ok());
  XlsxWorkbook workbook;
  lspx::Status status = lspx::ReadWorkbook(package.get(), &workbook);
  // Compared whole, since this message has no ", " for Read to cut at.
  EXPECT_EQ(
      status.message(),
      "PC file " + path + " is not an xlsx file that can be read: it has no workbook.");
}

TEST(ChooseSheet, ByNameWithoutRegardToCaseOrTheFirstWorksheet) {
  XlsxWorkbook workbook;
  // An empty part marks a sheet that is a chart. It comes first so that the empty name has to skip
  // it to reach Orders.
  workbook.sheets = {{"Chart1", ""}, {"Orders", "xl/a.xml"}, {"Notes", "xl/b.xml"}};
  struct Case {
    const char* name;
    const char* part;     // null: it fails
    const char* message;  // after "PC file f.xlsx"
  } cases[] = {
      {"", "xl/a.xml", nullptr},
      {"notes", "xl/b.xml", nullptr},
      {"ORDERS", "xl/a.xml", nullptr},
      {"Order", nullptr, " has no sheet Order; its sheets are Chart1, Orders and Notes."},
      {"chart1", nullptr, ": sheet Chart1 is a chart, not a worksheet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const lspx::XlsxSheet* sheet = nullptr;
    lspx::Status status = lspx::ChooseSheet(workbook, "f.xlsx", c.name, &sheet);
    // A null part selects the failing branch, so the null messages of the good cases are not
    // touched.
    if (c.part != nullptr) {
      ASSERT_TRUE(status.ok()) << status.message();
      EXPECT_EQ(sheet->part, c.part);
    } else {
      EXPECT_EQ(status.message(), std::string("PC file f.xlsx") + c.message);
    }
  }
  // With charts alone the empty name has nothing to fall back on and must fail.
  XlsxWorkbook charts;
  charts.sheets = {{"Chart1", ""}};
  const lspx::XlsxSheet* sheet = nullptr;
  EXPECT_EQ(lspx::ChooseSheet(charts, "f.xlsx", "", &sheet).message(),
            "PC file f.xlsx has no worksheet; its sheets are Chart1.");
}

}  // namespace
