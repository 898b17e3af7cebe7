#include "pg_context.h"

#include <charconv>
#include <cstring>

namespace lspx {

int64_t PgCopyLine(const char* context, const std::string& relation) {
  // The context's lines go from the innermost (a trigger's statement, say, which
  // may hold any text) out to the COPY's own, "COPY orders, line 3, column id: ..."
  // with the relation's name as it is: the last line that starts so is the COPY's.
  if (context == nullptr) return 0;
  std::string head = "COPY " + relation + ", line ";
  const char* found = nullptr;
  for (const char* line = context; *line != '\0';) {
    if (std::strncmp(line, head.c_str(), head.size()) == 0) found = line + head.size();
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  if (found == nullptr) return 0;
  int64_t number = 0;
  auto [end, error] = std::from_chars(found, found + std::strlen(found), number);
  return error == std::errc() && end != found ? number : 0;
}

}  // namespace lspx
