// The process's command line as one text, as Windows keeps it: taken once, when the
// layer loads, from the arguments the process was started with, each quoted by the
// rules that split it again.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "compat.h"

namespace {

// Made on first use: the constructor below may run before this file's globals are.
std::string& NarrowLine() {
  static std::string line;
  return line;
}

std::u16string& WideLine() {
  static std::u16string line;
  return line;
}

// One argument as Windows quotes it: as it is when it has no blank or quote, else in
// quotes, with the backslashes before a quote (and before the closing one) doubled.
void AppendQuoted(const std::string& argument, std::string* line) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    *line += argument;
    return;
  }
  *line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    line->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, '\\');
  *line += '"';
}

__attribute__((constructor)) void TakeCommandLine() {
  int file = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  std::string arguments;
  char buffer[4096];
  ssize_t got;
  while ((got = read(file, buffer, sizeof buffer)) > 0) arguments.append(buffer, got);
  close(file);
  std::string& narrow_line = NarrowLine();
  std::u16string& wide_line = WideLine();
  size_t start = 0;
  while (start < arguments.size()) {
    size_t end = arguments.find('\0', start);
    if (end == std::string::npos) end = arguments.size();
    if (!narrow_line.empty()) narrow_line += ' ';
    AppendQuoted(arguments.substr(start, end - start), &narrow_line);
    start = end + 1;
  }
  SecureZeroMemory(arguments.data(), arguments.size());
  int units = MultiByteToWideChar(CP_UTF8, 0, narrow_line.data(),
                                  static_cast<int>(narrow_line.size()), nullptr, 0);
  if (units <= 0) return;
  wide_line.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, 0, narrow_line.data(),
                      static_cast<int>(narrow_line.size()), wide_line.data(), units);
}

}  // namespace

extern "C" {

LPSTR GetCommandLineA() { return NarrowLine().data(); }
LPWSTR GetCommandLineW() { return WideLine().data(); }

}  // extern "C"
