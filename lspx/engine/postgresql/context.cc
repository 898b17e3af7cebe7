#include "engine/postgresql/context.h"

#include <charconv>
#include <cstring>
#include <string_view>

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

std::string PgMessageAlone(const char* message) {
  if (message == nullptr) return "";
  std::string text;
  bool statement = false;  // after "LINE n:", its caret line follows
  for (const char* line = message; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    std::string_view part(
        line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
    bool caret = statement && part.find_first_not_of(" ^") == std::string_view::npos;
    statement = part.substr(0, 5) == "LINE " && part.find(':') != std::string_view::npos;
    bool added = statement || caret;
    for (std::string_view label : {"QUERY:  ", "CONTEXT:  ", "HINT:  ", "DETAIL:  "}) {
      if (part.substr(0, label.size()) == label) added = true;
    }
    if (!added) {
      for (std::string_view severity : {"ERROR:  ", "FATAL:  ", "PANIC:  "}) {
        if (part.substr(0, severity.size()) == severity)
          part.remove_prefix(severity.size());
      }
      text.append(part);
      text += '\n';
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return text;
}

}  // namespace lspx
