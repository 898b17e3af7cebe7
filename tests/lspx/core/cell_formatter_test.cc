/*
 * Checks how CellFormatter writes a stored value as a CSV field and which warning it returns for a
 * value that an upload could not take back unchanged. OneCell stands in for a row source, with its
 * column made by Declared from SQLite type text or by Server from a PostgreSQL type. Each case
 * gets its own buffer, writer, charset and formatter, so the bytes compared are those of one
 * record.
 */
#include "engine/core/cell_formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/postgresql/types.h"

namespace {

using lspx::DataErrorKind;
using lspx::RowSource;

// One row of one cell.
class OneCell : public RowSource {
 public:
  // The column is kept in a vector because columns() returns a reference to one. The static makers
  // below set the one value that matches the kind; the others keep their defaults.
  OneCell(lspx::Column column, CellKind kind) : kind_(kind) { columns_ = {column}; }
  static OneCell Integer(lspx::Column column, int64_t value) {
    OneCell cell(column, kInteger);
    cell.integer_ = value;
    return cell;
  }
  static OneCell Real(lspx::Column column, double value) {
    OneCell cell(column, kReal);
    cell.real_ = value;
    return cell;
  }
  static OneCell Text(lspx::Column column, std::string text) {
    OneCell cell(column, kText);
    cell.text_ = std::move(text);
    return cell;
  }
  const std::vector<lspx::Column>& columns() const override { return columns_; }
  // There are no rows to step through: the test passes the cell straight to the formatter, and the
  // accessors ignore the column index.
  bool Next(lspx::Status*) override { return false; }
  CellKind Kind(int) override { return kind_; }
  int64_t Integer(int) override { return integer_; }
  double Real(int) override { return real_; }
  const char* Bytes(int, size_t* length) override {
    *length = text_.size();
    // The bytes belong to this object, so the pointer holds as long as the cell lives and its text
    // is unchanged.
    return text_.data();
  }

 private:
  std::vector<lspx::Column> columns_;
  CellKind kind_;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
};

// Keeps the declared text as well as the parsed type, unlike Server, which sets the type alone.
lspx::Column Declared(const char* declared) {
  lspx::Column column;
  column.declared = declared;
  column.type = lspx::ParseDeclaredType(declared);
  return column;
}

// A modifier of -1 is PostgreSQL's way of saying that the type was given no length or precision.
lspx::Column Server(uint32_t oid, int32_t modifier = -1) {
  lspx::Column column;
  column.type = lspx::PgColumnType(oid, modifier);
  return column;
}

// The written field and the warning are independent: a value that earns a warning is still written
// in full. An empty check means that the field would come back as it was stored.
struct Case {
  const char* label;
  OneCell cell;
  const char* written;    // the CSV field
  lspx::DataCheck check;  // what the download reports
};

// Every value goes out as it is stored; what an upload of the field into the same
// column would refuse or change is a warning of the upload's kind.
TEST(CellFormatter, WritesEachValueExactlyAndWarnsOfWhatWouldNotComeBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // PostgreSQL packs a numeric's precision into the upper 16 bits and its scale below, then adds
  // 4. For numeric(10,2) that is 655360 + 2 + 4 = 655366. A varchar modifier is the length plus
  // the same 4, hence 5 + 4 further down.
  const int32_t numeric_10_2 = (10 << 16) + 2 + 4;
  // A decimal is padded to its scale but never cut to it: in NUMERIC(10,2), 725842.5 goes out as
  // 725842.50, while 23.7881 keeps its four decimals and warns, since an upload would round it. In
  // NUMERIC(4,2), 123.5 becomes 123.50, whose five digits are more than the precision allows, so
  // it warns too. Five characters in six bytes fit VARCHAR(5), because the length counts
  // characters. Fields with leading or trailing blanks are quoted.
  Case cases[] = {
      // SQLite keeps any value in any column; its declared type is what an upload
      // checks.
      {"decimal at its scale", OneCell::Real(Declared("NUMERIC(10,2)"), 725842.5),
       "725842.50", std::nullopt},
      {"decimal below one", OneCell::Real(Declared("NUMERIC(10,2)"), 0.05), "0.05",
       std::nullopt},
      {"negative decimal", OneCell::Real(Declared("NUMERIC(10,2)"), -12.3), "-12.30",
       std::nullopt},
      {"negative decimal below one", OneCell::Real(Declared("NUMERIC(15,4)"), -0.0001),
       "-0.0001", std::nullopt},
      {"decimal of scale 0", OneCell::Real(Declared("NUMERIC(5,0)"), 42.0), "42",
       std::nullopt},
      {"decimal of scale 15", OneCell::Real(Declared("NUMERIC(16,15)"), 0.5),
       "0.500000000000000", std::nullopt},
      {"decimal past its scale", OneCell::Real(Declared("NUMERIC(10,2)"), 23.7881),
       "23.7881", DataErrorKind::kWarningRounding},
      {"decimal of 17 digits", OneCell::Real(Declared("NUMERIC(10,2)"), 0.1 + 0.2),
       "0.30000000000000004", DataErrorKind::kWarningRounding},
      {"decimal past its precision", OneCell::Real(Declared("NUMERIC(4,2)"), 123.5),
       "123.50", DataErrorKind::kWarningRounding},
      {"whole decimal past its precision",
       OneCell::Integer(Declared("NUMERIC(4,2)"), 100), "100.00",
       DataErrorKind::kWarningRounding},
      {"decimal without digits, 17 digits", OneCell::Real(Declared("NUMERIC"), 0.1 + 0.2),
       "0.30000000000000004", DataErrorKind::kWarningRounding},
      {"decimal without digits", OneCell::Real(Declared("NUMERIC"), 1e20),
       "100000000000000000000", std::nullopt},
      {"integer past 32 bits", OneCell::Integer(Declared("INT"), 5000000000),
       "5000000000", DataErrorKind::kWarningRounding},
      {"integer in range", OneCell::Integer(Declared("INT"), -2147483648), "-2147483648",
       std::nullopt},
      {"real in an integer column", OneCell::Real(Declared("INT"), 1.5), "1.5",
       DataErrorKind::kWarningRounding},
      {"text in an integer column", OneCell::Text(Declared("INT"), "abc"), "abc",
       DataErrorKind::kWarningUntranslatable},
      {"text in a date column", OneCell::Text(Declared("DATE"), "abc"), "abc",
       DataErrorKind::kWarningUntranslatable},
      {"date with blanks", OneCell::Text(Declared("DATE"), " 2024-01-02"),
       "\" 2024-01-02\"", DataErrorKind::kWarningUntranslatable},
      {"a date", OneCell::Text(Declared("DATE"), "2024-01-02"), "2024-01-02",
       std::nullopt},
      {"a number in a date column", OneCell::Integer(Declared("DATE"), 20240102),
       "20240102", DataErrorKind::kWarningUntranslatable},
      {"text in a real column", OneCell::Text(Declared("REAL"), "abc"), "abc",
       DataErrorKind::kWarningUntranslatable},
      {"text too long", OneCell::Text(Declared("VARCHAR(5)"), "abcdefgh"), "abcdefgh",
       DataErrorKind::kWarningTruncation},
      {"blanks past the length", OneCell::Text(Declared("VARCHAR(5)"), "abc    "),
       "\"abc    \"", DataErrorKind::kWarningTruncation},
      {"five characters in six bytes",
       OneCell::Text(Declared("VARCHAR(5)"), "J\xC3\xBCrgn"), "J\xC3\xBCrgn",
       std::nullopt},
      {"text in a timestamp column", OneCell::Text(Declared("TIMESTAMP"), "2024-01-02"),
       "2024-01-02", DataErrorKind::kWarningUntranslatable},
      // A server's types: its special values go both ways.
      {"server date infinity", OneCell::Text(Server(lspx::kDateOid), "infinity"),
       "infinity", std::nullopt},
      {"server date BC", OneCell::Text(Server(lspx::kDateOid), "0044-03-15 BC"),
       "0044-03-15 BC", std::nullopt},
      {"server date past 9999", OneCell::Text(Server(lspx::kDateOid), "10000-01-01"),
       "10000-01-01", std::nullopt},
      {"server timestamp BC",
       OneCell::Text(Server(lspx::kTimestampOid), "0044-03-15 12:00:00 BC"),
       "0044-03-15 12:00:00 BC", std::nullopt},
      {"server timestamp -infinity",
       OneCell::Text(Server(lspx::kTimestampOid), "-infinity"), "-infinity",
       std::nullopt},
      {"server numeric NaN", OneCell::Text(Server(lspx::kNumericOid), "NaN"), "NaN",
       std::nullopt},
      {"server numeric -Infinity", OneCell::Text(Server(lspx::kNumericOid), "-Infinity"),
       "-Infinity", std::nullopt},
      {"server numeric(10,2)",
       OneCell::Text(Server(lspx::kNumericOid, numeric_10_2), "-0.50"), "-0.50",
       std::nullopt},
      {"server numeric(10,2) NaN",
       OneCell::Text(Server(lspx::kNumericOid, numeric_10_2), "NaN"), "NaN",
       std::nullopt},
      {"server float NaN", OneCell::Real(Server(lspx::kFloat8Oid), nan), "nan",
       std::nullopt},
      {"server real NaN", OneCell::Real(Server(lspx::kFloat4Oid), nan), "nan",
       std::nullopt},
      {"server float infinity", OneCell::Real(Server(lspx::kFloat8Oid), -inf), "-inf",
       std::nullopt},
      {"server varchar(5)", OneCell::Text(Server(lspx::kVarcharOid, 5 + 4), "abcde"),
       "abcde", std::nullopt},
      {"server boolean", OneCell::Text(Server(lspx::kBoolOid), "true"), "true",
       std::nullopt},
      {"server int", OneCell::Integer(Server(lspx::kInt4Oid), 7), "7", std::nullopt},
  };
  // The reference is not const because Write takes a pointer to the cell, whose accessors are not
  // const.
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared before the writer that is given its address, so it is destroyed after it.
    lspx::RowBuffer out;
    std::unique_ptr<lspx::RecordWriter> writer =
        lspx::NewRecordWriter(lspx::FileFormat::kCsv, &out, "t", "UTF-8");
    std::unique_ptr<lspx::Charset> charset;
    ASSERT_TRUE(lspx::Charset::Open("UTF-8", &charset).ok());
    lspx::CellFormatter cells(writer.get(), charset.get());
    // The formatter writes a field and not a record, so the test opens and ends the row around it.
    writer->BeginRow();
    // Kind() decides which accessor holds the value, while the column's type decides the check:
    // the integer 20240102 is written as it stands but warns in a DATE column.
    EXPECT_EQ(cells.Write(&c.cell, 0, c.cell.columns()[0]), c.check);
    writer->EndRow();
    // The comparison covers the whole buffer, so a stray delimiter, quote or second record would
    // fail it. The record ends in a carriage return and a line feed.
    EXPECT_EQ(out.bytes(), std::string(c.written) + "\r\n");
  }
}

}  // namespace
