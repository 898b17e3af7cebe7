// The INI text of request files, line by line: the syntax alone. What the keys
// mean, and every message about them, is the request reader's (request.h).
#pragma once

#include <string_view>

namespace lspx {

// What ReadIni finds, in the order of the text. Each view is valid only during
// the call.
class IniHandler {
 public:
  // A "[name]" line: `name` as written between the brackets (blanks kept),
  // `after` what follows the first "]" with the line's blanks dropped; a correct
  // section line has nothing there.
  virtual void OnSection(int line, std::string_view name, std::string_view after) = 0;
  // A "name = value" line (or "name: value"), or with `continued` an indented
  // line that goes on with the value of the key above it, `name` being that key's.
  // `section` is the last section's name as OnSection had it ("" before any).
  virtual void OnValue(int line, std::string_view section, std::string_view name,
                       std::string_view value, bool continued) = 0;

 protected:
  ~IniHandler() = default;
};

// Reads `text`: lines end with LF (a CR before it is a blank); a byte order mark
// may start the text. Each line is taken without its leading and trailing blanks
// (space, tab, CR, LF, VT, FF):
//   - empty, or starting with ';' or '#': a comment, which ends nothing;
//   - indented, after a key with a name in the same section: that key's value goes
//     on, whatever the line holds;
//   - starting with '[' and holding a ']': a section;
//   - holding '=' or ':': a key, its name before the first of them, its value
//     after it, both without blanks around them; a value runs to the end of its
//     line (no comment after it);
//   - anything else is no INI line.
// Returns 0, or the number (from 1) of the first line that is no INI line; the
// lines after it are read all the same.
int ReadIni(std::string_view text, IniHandler* handler);

}  // namespace lspx
