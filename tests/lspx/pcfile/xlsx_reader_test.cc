/*
 * Puts hand-written rows into small workbooks, reads them back through the record reader and
 * compares each record as a line of text. OneSheet wraps the rows in a sheet named Orders, and
 * Records writes the book to a file, opens a reader on it and calls Next until it gives false. A
 * failure, whether from opening or from a later row, becomes the last entry of the same list.
 * Tests of good sheets therefore compare the whole list, while the test of damaged ones looks at
 * its end.
 */
#include "engine/pcfile/xlsx_reader.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "xlsx_files.h"

namespace {

// Each record as "<row>: field|field...", NULL as ~ and an unreadable field as !;
// a failure as its message after "PC file <path>, " (or after the path).
std::vector<std::string> Records(const xlsx_files::Book& book, bool header = false,
                                 size_t width = 0, const std::string& sheet = "") {
  TempDir dir;
  std::string path = dir.Write("in.xlsx", xlsx_files::Xlsx(book));
  lspx::RecordFormat format{lspx::FileFormat::kXlsx, ',', true, header, sheet};
  std::unique_ptr<lspx::RecordReader> reader;
  lspx::Status status = lspx::OpenXlsxReader(path, format, lspx::XlsxLimits(), &reader);
  std::vector<std::string> records;
  if (status.ok()) {
    // Set before the first Next so that it holds for the first record too. With 3, a row with only
    // B1 gives "~|1|~"; with 0 it gives "~|1".
    reader->set_record_width(width);
    std::vector<lspx::Field> fields;
    // Next gives false both at the end and on a failure, so the status has to be looked at after
    // the loop.
    while (reader->Next(&fields, &status)) {
      std::string record = std::to_string(reader->row()) + ":";
      // A record's line is its sheet row. The header has row 0, and there the line is compared
      // with itself, so no value is demanded of it.
      EXPECT_EQ(reader->line(), reader->row() == 0 ? reader->line() : reader->row());
      for (size_t i = 0; i < fields.size(); ++i) {
        record += i == 0 ? " " : "|";
        // Asked first, so an unreadable field shows as ! whatever its data is. Empty text has data
        // that is not null and a length of 0, so it shows as nothing between the bars, apart from
        // NULL's ~.
        if (fields[i].unreadable) {
          record += "!";
        } else if (fields[i].data == nullptr) {
          record += "~";
        } else {
          record += std::string(fields[i].data, fields[i].length);
        }
      }
      records.push_back(record);
    }
  }
  // Records read before the failure stay in the list ahead of its message.
  if (!status.ok()) {
    std::string message = status.message();
    size_t after = message.find(path);
    message = message.substr(after + path.size());
    // Only ", " is dropped. Another continuation keeps its leading space, as in " has no sheet
    // Third".
    records.push_back(message.substr(0, 2) == ", " ? message.substr(2) : message);
  }
  return records;
}

xlsx_files::Book OneSheet(const std::string& rows, std::vector<std::string> shared = {}) {
  xlsx_files::Book book;
  book.sheets = {{"Orders", xlsx_files::Sheet(rows)}};
  // Without strings the field stays empty, and Xlsx then writes neither the shared strings part
  // nor its relationship.
  if (!shared.empty()) book.shared = xlsx_files::SharedStrings(shared);
  return book;
}

TEST(XlsxReader, EachKindOfCellGivesItsText) {
  // The s attributes are positions in the cell formats of Styles(), the t attributes the kind of
  // value. Serial 45356 is 2024-03-05, and the fraction is the part of the day: .5 is 12:00:00,
  // 0.25 is 06:00:00. Style 5 has "day" only inside quotes, which is literal text, so its number
  // stays 45356.
  std::string rows =
      "<row r=\"1\">"
      "<c r=\"A1\"><v>42</v></c>"                                       // a number
      "<c r=\"B1\" t=\"n\"><v>1.5E-3</v></c>"                           // as written
      "<c r=\"C1\" t=\"s\"><v>0</v></c>"                                // shared
      "<c r=\"D1\" t=\"inlineStr\"><is><t>a_x000D_&#10;b</t></is></c>"  // inline
      "<c r=\"E1\" t=\"b\"><v>1</v></c><c r=\"F1\" t=\"b\"><v>0</v></c>"
      "<c r=\"G1\" s=\"1\"><v>45356</v></c>"    // yyyy-mm-dd
      "<c r=\"H1\" s=\"2\"><v>45356.5</v></c>"  // with time
      "<c r=\"I1\" s=\"3\"><v>45356</v></c>"    // built-in 14
      "<c r=\"J1\" s=\"4\"><v>0.25</v></c>"     // hh:mm:ss
      "<c r=\"K1\" s=\"5\"><v>45356</v></c>"    // not a date
      "<c r=\"L1\" t=\"s\"><v>1</v></c>"        // empty shared
      "</row>";
  // "0042" keeps its zeros because it is text. The closing bar is L1, an empty string and not
  // NULL. In D1 _x000D_ becomes the carriage return and &#10; the line feed.
  EXPECT_EQ(Records(OneSheet(rows, {"0042", ""})),
            (std::vector<std::string>{"1: 42|1.5E-3|0042|a\r\nb|1|0|2024-03-05|"
                                      "2024-03-05 12:00:00|2024-03-05|06:00:00|45356|"}));
}

TEST(XlsxReader, FormulasErrorsAndCellsWithoutValues) {
  // A formula without a cached value is unreadable rather than NULL, as a value should exist but
  // is not known. With t="str" an empty <v> is a real result, the empty text. I1 is left out on
  // purpose and reads as NULL, like H1.
  std::string rows =
      "<row r=\"1\">"
      "<c r=\"A1\"><f>1+1</f><v>2</v></c>"                    // cached
      "<c r=\"B1\"><f>1+1</f></c>"                            // not computed
      "<c r=\"C1\"><f>1+1</f><v></v></c>"                     // openpyxl's way of it
      "<c r=\"D1\" t=\"str\"><f>A1&amp;\"\"</f><v>2</v></c>"  // a string result
      "<c r=\"E1\" t=\"str\"><f>\"\"</f><v></v></c>"          // an empty one
      "<c r=\"F1\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"G1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
      "<c r=\"H1\" s=\"1\"/>"              // styled, no value: NULL
      "<c r=\"J1\" s=\"1\"><v>60</v></c>"  // 29 February 1900
      "<c r=\"K1\" s=\"1\"><v>-3</v></c>"
      "<c r=\"L1\" t=\"inlineStr\"><is><t></t></is></c>"
      "</row>";
  // J1 is unreadable because serial 60 stands for a day that never existed, K1 because a negative
  // serial is no date.
  EXPECT_EQ(Records(OneSheet(rows)),
            (std::vector<std::string>{"1: 2|!|!|2||!|!|~|~|!|!|"}));
}

TEST(XlsxReader, RowsAndCellsTheSheetLeavesOut) {
  // Row 2 has no cells, row 3 none with a value, row 5 is left out; rows 7 and 8
  // after the last value are no records.
  std::string rows =
      "<row r=\"1\"><c r=\"B1\"><v>1</v></c></row><row r=\"2\"/>"
      "<row r=\"3\"><c r=\"A3\" s=\"1\"/></row><row r=\"4\"><c "
      "r=\"C4\"><v>4</v></c></row>"
      "<row r=\"6\"><c r=\"A6\"><v>6</v></c></row><row r=\"7\"><c r=\"A7\" "
      "s=\"2\"/></row>"
      "<row r=\"8\"/>";
  // Rows 2, 3 and 5 must still come out, so that record numbers match the sheet's rows; row 5 is
  // made up between rows 4 and 6.
  EXPECT_EQ(Records(OneSheet(rows), false, 3),
            (std::vector<std::string>{"1: ~|1|~", "2: ~|~|~", "3: ~|~|~", "4: ~|~|4",
                                      "5: ~|~|~", "6: 6|~|~"}));
  // Without a width a record ends at its last cell.
  EXPECT_EQ(Records(OneSheet(rows)),
            (std::vector<std::string>{"1: ~|1", "2:", "3:", "4: ~|~|4", "5:", "6: 6"}));
  // Rows and cells without references follow the ones before them.
  EXPECT_EQ(Records(OneSheet("<row><c><v>1</v></c><c r=\"C1\"><v>3</v></c><c><v>4</v></c>"
                             "</row><row><c><v>5</v></c></row>")),
            (std::vector<std::string>{"1: 1|~|3|4", "2: 5"}));
}

TEST(XlsxReader, TheHeaderIsTheFirstRowWithAValue) {
  // The header is in row 2 and mixes inline with shared text; row 3 is absent.
  std::string rows =
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>id</t></is></c>"
      "<c r=\"B2\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"4\"><c r=\"A4\"><v>1</v></c></row>";
  // The header comes as row 0, and the rows below keep their sheet numbers: 3 is an empty record
  // and 4 the first with a value.
  EXPECT_EQ(Records(OneSheet(rows, {"name"}), true, 2),
            (std::vector<std::string>{"0: id|name", "3: ~|~", "4: 1|~"}));
}

TEST(XlsxReader, TheSheetByNameOrTheFirst) {
  // Both sheets hold one cell without references, so the value alone, 1 or 2, tells which sheet
  // was read.
  xlsx_files::Book book;
  book.sheets = {{"First", xlsx_files::Sheet("<row><c><v>1</v></c></row>")},
                 {"Second", xlsx_files::Sheet("<row><c><v>2</v></c></row>")}};
  EXPECT_EQ(Records(book), (std::vector<std::string>{"1: 1"}));
  EXPECT_EQ(Records(book, false, 0, "SECOND"), (std::vector<std::string>{"1: 2"}));
  EXPECT_EQ(Records(book, false, 0, "Third"),
            (std::vector<std::string>{
                " has no sheet Third; its sheets are First and Second."}));
}

TEST(XlsxReader, DatesOfThe1904System) {
  // Day 0 is 1904-01-01 here. The system runs 1462 days behind the 1900 one, so 43894 is its
  // 45356, 2024-03-05, and .75 is 18:00:00.
  xlsx_files::Book book = OneSheet(
      "<row><c s=\"1\"><v>0</v></c><c s=\"2\"><v>43894.75</v></c>"
      "</row>");
  book.date1904 = true;
  EXPECT_EQ(Records(book),
            (std::vector<std::string>{"1: 1904-01-01|2024-03-05 18:00:00"}));
}

TEST(XlsxReader, DamagedSheetsFailNamingTheirPlace) {
  // Rows and cells without references are counted from row 1 and column A, and the messages use
  // those places. "follows row 0" means that no row came before. Row 1048577 is one past the last
  // that a sheet may have.
  struct Case {
    const char* name;
    std::string rows;
    const char* message;
  } cases[] = {
      {"a shared string past the table",
       "<row r=\"7\"><c r=\"C7\" t=\"s\"><v>3</v></c></row>",
       "sheet Orders, row 7, column C: it names shared string \"3\", which the file does "
       "not have."},
      {"a shared string that is no number", "<row><c t=\"s\"><v>x</v></c></row>",
       "sheet Orders, row 1, column A: it names shared string \"x\", which the file does "
       "not have."},
      {"cells out of order",
       "<row r=\"2\"><c r=\"B2\"><v>1</v></c><c r=\"A2\"><v>1</v></c></row>",
       "sheet Orders, row 2: cell \"A2\" is out of place; a row's cells go left to right "
       "within it."},
      {"a cell of another row", "<row r=\"2\"><c r=\"B3\"><v>1</v></c></row>",
       "sheet Orders, row 2: cell \"B3\" is out of place; a row's cells go left to right "
       "within it."},
      {"rows out of order", "<row r=\"3\"><c><v>1</v></c></row><row r=\"2\"/>",
       "sheet Orders: row \"2\" follows row 3; rows must be numbered upwards, from 1 to "
       "1048576."},
      {"a row past the sheet", "<row r=\"1048577\"/>",
       "sheet Orders: row \"1048577\" follows row 0; rows must be numbered upwards, from "
       "1 "
       "to 1048576."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table holds the single string "a", so index 0 is the only one that exists.
    std::vector<std::string> records = Records(OneSheet(c.rows, {"a"}));
    // back() on an empty list would be undefined, so the case stops here first.
    ASSERT_FALSE(records.empty());
    // Only the last entry counts, since good rows ahead of the damage may have given records.
    EXPECT_EQ(records.back(), c.message);
  }
}

}  // namespace
