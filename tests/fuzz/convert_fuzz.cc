// Field values against column types: the first byte picks the type.
#include <cstdint>
#include <string>

#include "engine/pcfile/charset.h"
#include "engine/pcfile/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kTypes[] = {
      "INTEGER", "SMALLINT",   "BIGINT",  "NUMERIC(12,2)", "NUMERIC(4,4)", "NUMERIC",
      "REAL",    "VARCHAR(5)", "CHAR(1)", "DATE",          "TIMESTAMP",    ""};
  if (size == 0) return 0;
  lspx::Column column;
  column.type =
      lspx::ParseDeclaredType(kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])]);
  column.not_null = (data[0] & 0x80) != 0;
  const char* field = reinterpret_cast<const char*>(data + 1);
  // The engine gives the conversion valid UTF-8 only.
  if (!lspx::IsValidUtf8(field, size - 1)) return 0;
  std::string arena;
  lspx::Value value;
  lspx::ConvertField(column, field, size - 1, &arena, &value);
  if (value.kind == lspx::Value::kText && value.offset + value.length > arena.size()) {
    __builtin_trap();
  }
  return 0;
}
