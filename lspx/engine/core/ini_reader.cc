/*
 * Walks the text once, reporting sections and values to the handler as it meets them, and carries
 * only the current section, the open key and the first bad line's number from one line to the
 * next.
 */
#include "engine/core/ini_reader.h"

#include <string>

namespace lspx {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Strip(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

int ReadIni(std::string_view text, IniHandler* handler) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  std::string section;
  std::string key;  // the key whose value an indented line goes on with
  int first_fault = 0;
  for (int number = 1; !text.empty(); ++number) {
    size_t stop = text.find('\n');
    std::string_view raw = text.substr(0, stop);
    // On a last line without LF, stop + 1 would wrap to 0 and the loop would never end.
    text.remove_prefix(stop == std::string_view::npos ? text.size() : stop + 1);
    std::string_view line = Strip(raw);
    bool indented = !raw.empty() && IsBlank(raw.front());
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // The key is empty after a section line or one such as "= 5"; an indented line is then parsed
    // like any other.
    if (indented && !key.empty()) {
      handler->OnValue(number, section, key, line, true);
      continue;
    }
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close != std::string_view::npos) {
        section.assign(line.substr(1, close - 1));
        key.clear();
        handler->OnSection(number, section, Strip(line.substr(close + 1)));
        continue;
      }
    } else {
      size_t sign = line.find_first_of("=:");
      if (sign != std::string_view::npos) {
        key.assign(Strip(line.substr(0, sign)));
        handler->OnValue(number, section, key, Strip(line.substr(sign + 1)), false);
        continue;
      }
    }
    // A line such as "[a=b" ends here too, never tried as a key; the open key stays, so indented
    // lines below still continue it.
    if (first_fault == 0) first_fault = number;
  }
  return first_fault;
}

}  // namespace lspx
