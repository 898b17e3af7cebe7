// What a column's declared type allows, as uploads check it and downloads format it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/status.h"

namespace lspx {

enum class ColumnKind {
  kInteger,    // SMALLINT, INTEGER, BIGINT ...: whole numbers in a range
  kDecimal,    // DECIMAL(p,s), NUMERIC(p,s): p digits, s after the point
  kReal,       // REAL, DOUBLE, FLOAT
  kText,       // CHAR(n), VARCHAR(n), TEXT ...: at most n characters (0: any)
  kDate,       // DATE: YYYY-MM-DD
  kTimestamp,  // TIMESTAMP, DATETIME: YYYY-MM-DD HH:MM:SS[.fraction]
  kBlob,       // BLOB: bytes, as hex digits in a PC file
  kBoolean,    // a server's boolean: true or false (t/f, yes/no, on/off, 1/0 read)
  kAny,        // no declared type, or one not listed: numbers as numbers, else text
};

struct ColumnType {
  ColumnKind kind = ColumnKind::kAny;
  int length = 0;     // kText: the most characters; 0 for no limit
  int precision = 0;  // kDecimal: total digits; 0 for no limit
  int scale = 0;      // kDecimal: digits after the point
  int64_t min = 0;    // kInteger: the range
  int64_t max = 0;
  bool single = false;  // kReal: a 32-bit real, as a server's REAL
  bool exact = false;   // kDecimal: the system keeps every digit (a server's NUMERIC)
  // The system's own special values too (a server's): NaN for kReal; NaN, and
  // without digits Infinity and -Infinity, for kDecimal; infinity, -infinity, years
  // before 1 ("0044-03-15 BC") and after 9999 for kDate and kTimestamp.
  bool specials = false;
};

// The type a declaration such as "VARCHAR(30)" or "NUMERIC(12,2)" stands for. Whole
// number types take their SQL ranges: SMALLINT 16 bits, INTEGER and INT 32, BIGINT
// 64. DECIMAL and NUMERIC without digits take any number.
ColumnType ParseDeclaredType(std::string_view declared);

struct Column {
  std::string name;
  std::string declared;
  ColumnType type;
  bool not_null = false;
  // The system turns text that reads as a number into that number, and a whole real
  // into an integer (SQLite's numeric affinity: a declared type of no kind above,
  // such as STRING or BOOLEAN), so such values cannot go in as they are.
  bool numeric_text = false;
};

// The column a header's name stands for: the one of exactly that name, else the one
// it matches without regard to ASCII case, when only one does (a server's "Name"
// and name are two columns, and NAME names neither). Returns columns.size() when
// none does. Sets *ambiguous on every call: true when several match but for case.
size_t FindColumnNamed(const std::vector<Column>& columns, std::string_view name,
                       bool* ambiguous);

// The columns an upload writes, as indexes into `columns` appended to *chosen: those
// a header's `names` stand for, in their order, or every writable one when there is
// no header. Fails (kPcFile, a message that follows "PC file <name>: ") for a name
// that stands for no column, or for one that is not `writable`, or for a column
// named twice; *chosen then holds the columns of the names before it.
Status ChooseColumns(const std::vector<Column>& columns,
                     const std::vector<bool>& writable,
                     const std::vector<std::string>& names, const std::string& table,
                     std::vector<size_t>* chosen);

}  // namespace lspx
