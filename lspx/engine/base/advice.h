// What a message advises: a command to paste into a shell, and the name that a
// misspelt one most likely meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lspx {

// `word` as one word of a POSIX shell command: as it is when it holds only letters,
// digits, bytes past ASCII and `_@%+=:,./-`, else in single quotes (a quote in it
// as '\''), so that a pasted command gets the word whatever it holds.
std::string ShellWord(std::string_view word);

struct NearestName {
  std::string name;  // empty when no name is close
  // `wanted` is `name` and then a blank, ';' or '#' with more: a note after a
  // value, which a request file takes as part of the value.
  bool before_note = false;
};

// The one of `names` that `wanted` most likely meant, comparing ASCII letters
// without regard to case: the longest that `wanted` begins with before a note, else
// the one fewest edits away (a character added, left out, changed, or two swapped)
// when that is at most a third of the longer name's length; the first of equals.
NearestName FindNearestName(std::string_view wanted,
                            const std::vector<std::string>& names);

}  // namespace lspx
