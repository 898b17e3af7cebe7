#include "common/secret.h"

#include <cstring>

void ClearArgument(char* argument) {
  if (argument == nullptr) return;
  SecureZeroMemory(argument, std::strlen(argument));
}

namespace {

bool IsBlank(int c) { return c == ' ' || c == '\t'; }

// Where argument `index` of `line` begins and ends. The program's name ends at the
// first blank or, when it starts with a quote, at the next quote; the other arguments
// at the first blank outside quotes, where 2n+1 backslashes before a quote make it
// a literal one, and two quotes inside quotes give one and end the quoted stretch.
template <typename Char>
bool FindArgument(const Char* line, int index, size_t* start, size_t* end) {
  size_t at = 0;
  if (line[0] == '"') {
    for (at = 1; line[at] != 0 && line[at] != '"'; ++at) {
    }
    if (line[at] == '"') ++at;
  } else {
    while (line[at] != 0 && !IsBlank(line[at])) ++at;
  }
  for (int argument = 1; argument <= index; ++argument) {
    while (IsBlank(line[at])) ++at;
    if (line[at] == 0) return false;
    *start = at;
    bool quoted = false;
    while (line[at] != 0 && (quoted || !IsBlank(line[at]))) {
      if (line[at] == '\\') {
        size_t backslashes = 0;
        while (line[at] == '\\') {
          ++backslashes;
          ++at;
        }
        if (line[at] == '"' && backslashes % 2 == 1) ++at;  // a literal quote
      } else if (line[at] == '"') {
        if (quoted && line[at + 1] == '"') {
          at += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        ++at;
      }
    }
    *end = at;
  }
  return index > 0;
}

template <typename Char>
void ClearArgumentOf(Char* line, int index) {
  size_t start = 0, end = 0;
  if (line == nullptr || !FindArgument(line, index, &start, &end)) return;
  SecureZeroMemory(line + start, (end - start) * sizeof(Char));
}

}  // namespace

void ClearCommandLineArgumentIn(LPSTR line, int index) { ClearArgumentOf(line, index); }

void ClearCommandLineArgumentIn(LPWSTR line, int index) { ClearArgumentOf(line, index); }

void ClearCommandLineArgument(int index) {
  ClearCommandLineArgumentIn(GetCommandLineW(), index);
  ClearCommandLineArgumentIn(GetCommandLineA(), index);
}

void ClearAutomationString(BSTR text) {
  if (text == nullptr) return;
  SecureZeroMemory(text, SysStringByteLen(text));
}

void FreeSecretString(BSTR text) {
  ClearAutomationString(text);
  SysFreeString(text);
}
