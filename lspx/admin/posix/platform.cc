#include "admin/platform.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base/advice.h"

namespace lspx_admin {

namespace {

// The system's error text as the rest of a sentence ("No such file" reads "no such
// file" after a colon, as SQLite's texts do).
std::string Why(int error) {
  std::string why = std::strerror(error);
  if (why.size() > 1 && why[0] >= 'A' && why[0] <= 'Z' && why[1] >= 'a' && why[1] <= 'z')
    why[0] = static_cast<char>(why[0] - 'A' + 'a');
  return why;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char* argv[]) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void WriteOutput(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

int ReadInputByte() {
  unsigned char byte;
  for (;;) {
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool ReadHiddenLine(const char* prompt, void (*append)(void* line, char byte),
                    void* line) {
  termios saved;
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  // Echo is off before the prompt shows: what is typed at once is not shown either.
  std::fprintf(stderr, "%s", prompt);
  int c;
  bool any = false;
  while ((c = ReadInputByte()) != -1 && c != '\n') {
    append(line, static_cast<char>(c));
    any = true;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::fprintf(stderr, "\n");
  return c != -1 || any;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

bool Exists(const std::string& path, bool* missing, std::string* why) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return true;
  *missing = errno == ENOENT;
  *why = Why(errno);
  return false;
}

std::string PrivateCommand(const std::string& path) {
  return "chmod 600 " + lspx::ShellWord(path);
}

}  // namespace lspx_admin
