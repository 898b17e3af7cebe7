/*
 * Checks the names a sheet may have, the length counted for text, and the workbook that XlsxWriter
 * produces. The main test writes cells, closes the book and then opens the file as a plain zip
 * with libzip: Part fetches a part's bytes and Cells cuts out the rows, so the XML itself is
 * compared, not what a reader makes of it. The order matters, as the file is there to read only
 * after Close.
 */
#include "engine/pcfile/xlsx_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

#include "temp_dir.h"

namespace {

// A part of the workbook at `path`, as its bytes; empty when there is none.
std::string Part(const std::string& path, const char* name) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return "";
  std::string bytes;
  if (zip_file_t* file = zip_fopen(zip, name, 0)) {
    char buffer[4096];
    zip_int64_t got;
    // zip_fread gives 0 at the end and -1 on an error; the signed type lets both end the loop.
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<size_t>(got));
    zip_fclose(file);
  }
  // Closes the archive without writing anything back.
  zip_discard(zip);
  return bytes;
}

// What one sheet's cell elements are, from <sheetData> to its end.
std::string Cells(const std::string& sheet) {
  size_t start = sheet.find("<sheetData>");
  size_t end = sheet.find("</sheetData>");
  // Gives the whole sheet when a tag is missing, so that the failed comparison shows what was
  // there.
  if (start == std::string::npos || end == std::string::npos) return sheet;
  // 11 is the length of "<sheetData>", which is itself left out.
  return sheet.substr(start + 11, end - start - 11);
}

TEST(SheetNameFault, SaysWhyANameCannotNameASheet) {
  // The bound of 31 counts UTF-16 units. The euro sign is 3 bytes but one unit, so with 30 letters
  // it makes 31 and passes; the emoji is two units and makes 32.
  struct Case {
    std::string name;
    const char* fault;
  } cases[] = {
      {"orders", ""},
      {"Q1 2025 \xC3\xA9t\xC3\xA9", ""},
      {"it's", ""},
      {std::string(31, 'a'), ""},
      {"\xE2\x82\xAC" + std::string(30, 'a'), ""},  // characters, not bytes
      {std::string(32, 'a'), "is longer than the 31 characters a sheet's name may have"},
      {"\xF0\x9F\x98\x80" + std::string(30, 'a'),  // two UTF-16 units, as Excel counts
       "is longer than the 31 characters a sheet's name may have"},
      {"", "is empty"},
  };
  // An empty fault means that the name can be used.
  for (const Case& c : cases) EXPECT_EQ(lspx::SheetNameFault(c.name), c.fault) << c.name;
  for (const char* name : {"a[b", "a]b", "a:b", "a*b", "a?b", "a/b", "a\\b"}) {
    EXPECT_EQ(lspx::SheetNameFault(name),
              "holds one of the characters [ ] : * ? / \\, which a sheet's name may not")
        << name;
  }
  // The lone apostrophe is first and last at once. Inside a name, as in "it's" above, it is
  // allowed.
  for (const char* name : {"'a", "a'", "'"}) {
    EXPECT_EQ(lspx::SheetNameFault(name),
              "starts or ends with an apostrophe, which a sheet's name may not")
        << name;
  }
}

TEST(Utf16Length, CountsWhatExcelCounts) {
  EXPECT_EQ(lspx::Utf16Length("", 0), 0u);
  EXPECT_EQ(lspx::Utf16Length("abc", 3), 3u);
  // The length passed is in bytes: 2 for the first character and 3 for the second, which make two
  // units.
  EXPECT_EQ(lspx::Utf16Length("\xC3\xA9\xE2\x82\xAC", 5), 2u);
  EXPECT_EQ(lspx::Utf16Length("\xF0\x9F\x98\x80", 4), 2u);
}

// Text is always an inline string, never a formula, with every character kept as
// Excel reads it back; empty text a formula of empty text; dates typed and formatted.
TEST(XlsxWriter, WritesTypedCellsOfOneSheet) {
  TempDir dir;
  std::unique_ptr<lspx::XlsxWriter> book;
  std::string path = dir.File("book.xlsx");
  ASSERT_TRUE(lspx::XlsxWriter::Create(path, dir.path(), "orders", &book).ok());
  // Rows and columns count from 0, row first, so (0, 1) is B1.
  ASSERT_TRUE(book->Text(0, 0, "=1+2", 4).ok());
  ASSERT_TRUE(book->Text(0, 1, "0042", 4).ok());
  ASSERT_TRUE(book->Text(0, 2, "", 0).ok());
  // The length of 12 carries the text past its null byte: five characters up to the line feed,
  // then the seven of "_x0041_".
  ASSERT_TRUE(book->Text(0, 3, "a\0b\r\n_x0041_", 12).ok());
  // U+FFFE may not stand in XML, so it must be written as the escape _xFFFE_.
  ASSERT_TRUE(book->Text(0, 4, "\xEF\xBF\xBE<&>", 6).ok());
  ASSERT_TRUE(book->Number(1, 0, 0.1).ok());
  ASSERT_TRUE(book->Number(1, 1, -123456789012345.0).ok());
  lspx::XlsxDate date;
  date.year = 2024;
  date.month = 2;
  date.day = 29;
  ASSERT_TRUE(book->Date(1, 2, date, lspx::XlsxDateForm::kDate).ok());
  // Later than C2, this cell is the same day at 12:00:00.5: 45351 plus 0.5 for noon plus 0.5/86400
  // for the half second.
  date.hour = 12;
  date.second = 0.5;
  ASSERT_TRUE(book->Date(1, 3, date, lspx::XlsxDateForm::kMilliseconds).ok());
  ASSERT_TRUE(book->Close().ok());
  // The underscore of "_x0041_" becomes _x005F_, or the text would be read back as "A". The
  // carriage return is escaped because XML would fold it into the line feed.
  EXPECT_EQ(
      Cells(Part(path, "xl/worksheets/sheet1.xml")),
      "<row r=\"1\">"
      "<c r=\"A1\" t=\"inlineStr\"><is><t>=1+2</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>0042</t></is></c>"
      "<c r=\"C1\" t=\"str\"><f>\"\"</f><v></v></c>"
      "<c r=\"D1\" t=\"inlineStr\"><is><t>a_x0000_b_x000D_\n_x005F_x0041_</t></is></c>"
      "<c r=\"E1\" t=\"inlineStr\"><is><t>_xFFFE_&lt;&amp;&gt;</t></is></c></row>"
      "<row r=\"2\">"
      "<c r=\"A2\"><v>0.1</v></c>"
      "<c r=\"B2\"><v>-123456789012345</v></c>"
      "<c r=\"C2\" s=\"1\"><v>45351</v></c>"
      "<c r=\"D2\" s=\"2\"><v>45351.50000578703</v></c></row>");
  std::string workbook = Part(path, "xl/workbook.xml");
  EXPECT_NE(workbook.find("<sheet name=\"orders\" sheetId=\"1\""), std::string::npos)
      << workbook;
  std::string styles = Part(path, "xl/styles.xml");
  // The cells' s="1" and s="2" mean nothing unless the styles hold these two formats.
  EXPECT_NE(styles.find("formatCode=\"yyyy-mm-dd\""), std::string::npos) << styles;
  EXPECT_NE(styles.find("formatCode=\"yyyy-mm-dd hh:mm:ss.000\""), std::string::npos);
}

// A workbook that is not closed writes nothing, and leaves no scratch file.
TEST(XlsxWriter, NothingIsWrittenUnlessClosed) {
  TempDir dir;
  std::string path = dir.File("book.xlsx");
  {
    // The inner block destroys the book without a Close, before the directory is listed.
    std::unique_ptr<lspx::XlsxWriter> book;
    ASSERT_TRUE(lspx::XlsxWriter::Create(path, dir.path(), "s", &book).ok());
    for (uint32_t row = 0; row < 1000; ++row) ASSERT_TRUE(book->Number(row, 0, row).ok());
  }
  // The listing goes to a second directory, or its own file would appear in it.
  TempDir empty;
  std::string listing = "ls -A '" + dir.path() + "' > '" + empty.File("list") + "'";
  ASSERT_EQ(std::system(listing.c_str()), 0);
  // Empty means neither book.xlsx nor a leftover; ls -A shows hidden files as well.
  EXPECT_EQ(empty.Read("list"), "");
}

TEST(XlsxWriter, RefusesANameLibxlsxwriterRefuses) {
  TempDir dir;
  std::unique_ptr<lspx::XlsxWriter> book;
  EXPECT_FALSE(
      lspx::XlsxWriter::Create(dir.File("b.xlsx"), dir.path(), "a/b", &book).ok());
  // A refused name must not leave a half-made writer behind.
  EXPECT_EQ(book, nullptr);
}

}  // namespace
