/*
 * Turns an SQL type declaration into the limits that field conversion checks, and matches a PC
 * file's header names to a table's columns. Declarations are upper-cased and tested for known
 * words in a fixed order, the first match deciding the kind. Column choice looks up each header
 * name in turn, exact spelling before a match without case, and stops at the first name it cannot
 * use. Nothing is kept between calls.
 */
#include "engine/pcfile/column_type.h"

#include <cstdlib>
#include <vector>

#include "engine/base/ascii.h"

namespace lspx {

namespace {

// The numbers in parentheses after the type name: "(12, 2)" gives 12 and 2.
std::vector<int> Arguments(const std::string& declared) {
  // For "(12, 2)", strtol stops at the comma, the inner loop skips the comma and blank, and the
  // next pass reads 2. Text that is no number, as in "(MAX)", leaves `end` at `p`; the break there
  // prevents an endless loop.
  std::vector<int> numbers;
  size_t open = declared.find('(');
  if (open == std::string::npos) return numbers;
  const char* p = declared.c_str() + open + 1;
  while (*p != '\0' && *p != ')') {
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p) break;
    numbers.push_back(static_cast<int>(value));
    p = end;
    while (*p == ' ' || *p == ',') ++p;
  }
  return numbers;
}

bool Has(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

bool StartsWith(const std::string& text, const char* word) {
  return text.rfind(word, 0) == 0;
}

}  // namespace

ColumnType ParseDeclaredType(std::string_view declared_text) {
  std::string declared = AsciiUpper(declared_text);
  std::vector<int> arguments = Arguments(declared);
  ColumnType type;
  // INT may stand anywhere, so this catches BIGINT and SMALLINT too; the inner tests then narrow
  // the range.
  if (Has(declared, "INT")) {
    type.kind = ColumnKind::kInteger;
    if (Has(declared, "BIGINT")) {
      type.min = INT64_MIN;
      type.max = INT64_MAX;
    } else if (Has(declared, "SMALLINT")) {
      type.min = -32768;
      type.max = 32767;
    } else if (Has(declared, "TINYINT")) {
      type.min = -128;
      type.max = 127;
    } else {
      type.min = INT32_MIN;
      type.max = INT32_MAX;
    }
  } else if (StartsWith(declared, "DECIMAL") || StartsWith(declared, "NUMERIC") ||
             StartsWith(declared, "DEC")) {
    type.kind = ColumnKind::kDecimal;
    if (!arguments.empty() && arguments[0] > 0) {
      type.precision = arguments[0];
      type.scale = arguments.size() > 1 && arguments[1] >= 0 ? arguments[1] : 0;
      // DECIMAL(3,5) becomes scale 3, so precision minus scale, the whole digits ConvertDecimal
      // allows, is never negative.
      if (type.scale > type.precision) type.scale = type.precision;
    }
  } else if (Has(declared, "REAL") || Has(declared, "DOUB") || Has(declared, "FLOA")) {
    type.kind = ColumnKind::kReal;
  } else if (Has(declared, "CHAR") || Has(declared, "CLOB") || Has(declared, "TEXT")) {
    type.kind = ColumnKind::kText;
    if (!arguments.empty() && arguments[0] > 0) type.length = arguments[0];
  } else if (Has(declared, "BLOB")) {
    type.kind = ColumnKind::kBlob;
  } else if (StartsWith(declared, "TIMESTAMP") || StartsWith(declared, "DATETIME")) {
    // Must come before the DATE test, since DATETIME also starts with DATE.
    type.kind = ColumnKind::kTimestamp;
  } else if (StartsWith(declared, "DATE")) {
    type.kind = ColumnKind::kDate;
  }
  return type;
}

size_t FindColumnNamed(const std::vector<Column>& columns, std::string_view name,
                       bool* ambiguous) {
  *ambiguous = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  std::string lower = AsciiLower(name);
  // columns.size() means no match so far. With columns "Name" and "name", NAME matches both, so
  // the second match ends the search as ambiguous.
  size_t found = columns.size();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (AsciiLower(columns[i].name) != lower) continue;
    if (found != columns.size()) {
      *ambiguous = true;
      return columns.size();
    }
    found = i;
  }
  return found;
}

Status ChooseColumns(const std::vector<Column>& columns,
                     const std::vector<bool>& writable,
                     const std::vector<std::string>& names, const std::string& table,
                     std::vector<size_t>* chosen) {
  if (names.empty()) {
    // `writable` needs an entry for each column, in the same order.
    for (size_t i = 0; i < columns.size(); ++i) {
      if (writable[i]) chosen->push_back(i);
    }
    return Status();
  }
  for (size_t field = 0; field < names.size(); ++field) {
    const std::string& name = names[field];
    bool ambiguous;
    size_t found = FindColumnNamed(columns, name, &ambiguous);
    // Tested first, because an ambiguous name also returns columns.size() and would otherwise be
    // reported as no column.
    if (ambiguous) {
      return Status::Failure(FailureKind::kPcFile,
                             "the header names \"" + name +
                                 "\", which matches more than one column of table " +
                                 table +
                                 " but for case; name the column exactly as the "
                                 "table does.");
    }
    // The size test guards the index into `writable`.
    if (found == columns.size() || !writable[found]) {
      return Status::Failure(FailureKind::kPcFile,
                             "the header names \"" + name +
                                 "\", which is not a column of table " + table +
                                 " that can be written.");
    }
    // Each earlier name added one entry, so positions here equal header fields if *chosen came in
    // empty. For a column "id" and header id,name,ID, the message names fields 1 and 3.
    for (size_t before = 0; before < chosen->size(); ++before) {
      if ((*chosen)[before] != found) continue;
      return Status::Failure(FailureKind::kPcFile,
                             "the header's fields " + std::to_string(before + 1) +
                                 " and " + std::to_string(field + 1) +
                                 " both name column \"" + name +
                                 "\"; each column may be named once.");
    }
    chosen->push_back(found);
  }
  return Status();
}

}  // namespace lspx
