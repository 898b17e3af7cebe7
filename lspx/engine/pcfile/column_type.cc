#include "engine/pcfile/column_type.h"

#include <cstdlib>
#include <vector>

#include "engine/base/ascii.h"

namespace lspx {

namespace {

// The numbers in parentheses after the type name: "(12, 2)" gives 12 and 2.
std::vector<int> Arguments(const std::string& declared) {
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
    type.kind = ColumnKind::kTimestamp;
  } else if (StartsWith(declared, "DATE")) {
    type.kind = ColumnKind::kDate;
  }
  return type;
}

}  // namespace lspx
