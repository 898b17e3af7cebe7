/*
 * Doubles quotes while copying: a"b becomes "a""b", and an empty name becomes "".
 */
#include "engine/base/identifier.h"

namespace lspx {

std::string QuoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace lspx
