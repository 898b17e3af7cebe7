/*
 * Helps messages give advice: one function quotes a word for a shell command, the other picks the
 * known name a wrong one probably meant. That search first looks for a name followed by a note,
 * and only without one does it compare spellings through Edits.
 */
#include "engine/base/advice.h"

#include <algorithm>

#include "engine/base/ascii.h"

namespace lspx {

namespace {

bool IsPlainInShell(unsigned char c) {
  // Takes an unsigned byte because a signed char would make bytes past ASCII negative and fail the
  // 0x80 test.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c >= 0x80 ||
         std::string_view("_@%+=:,./-").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// Edits from `a` to `b`: characters added, left out or changed, neighbours swapped.
size_t Edits(const std::string& a, const std::string& b) {
  // d[i][j] is the cost of turning the first i characters of a into the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      // A swap counts once: "form" to "from" costs 1, not the 2 of two changed letters.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ShellWord(std::string_view word) {
  // An empty word is not plain and comes out as '', since it would otherwise vanish from the
  // command.
  bool plain = !word.empty();
  for (char c : word) plain = plain && IsPlainInShell(static_cast<unsigned char>(c));
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    // it's becomes 'it'\''s': close the quotes, add an escaped quote, open them again.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

NearestName FindNearestName(std::string_view wanted,
                            const std::vector<std::string>& names) {
  std::string lower = AsciiLower(wanted);
  NearestName nearest;
  for (const std::string& name : names) {
    std::string candidate = AsciiLower(name);
    // The character after the name must be a separator, so "textual" does not match "text" but
    // "text ;old" does.
    if (!candidate.empty() && lower.size() > candidate.size() &&
        lower.compare(0, candidate.size(), candidate) == 0 &&
        std::string_view(" \t;#").find(lower[candidate.size()]) !=
            std::string_view::npos &&
        name.size() > nearest.name.size()) {
      nearest = NearestName{name, true};
    }
  }
  if (nearest.before_note) return nearest;
  size_t fewest = 0;
  for (const std::string& name : names) {
    size_t edits = Edits(lower, AsciiLower(name));
    // Zero edits means the same name apart from case, so there is nothing to suggest. Five letters
    // allow 1 edit (3 <= 5), six allow 2.
    if (edits == 0 || 3 * edits > std::max(lower.size(), name.size())) continue;
    if (nearest.name.empty() || edits < fewest) {
      nearest.name = name;
      fewest = edits;
    }
  }
  return nearest;
}

}  // namespace lspx
