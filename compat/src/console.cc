// Standard output in the text mode of the Windows C runtime: every LF is written as
// CR LF, every other byte unchanged. The C library's stdout is replaced, when this
// library loads, by a stream that translates; printf, puts and the program's own
// report stream all write through it, so their order is kept.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

// Writes all of `data` to descriptor 1. A closed pipe or a full disk loses the
// output and nothing else: the caller is told everything was written.
void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

ssize_t WriteTextMode(void* /*cookie*/, const char* data, size_t size) {
  char translated[8192];
  size_t used = 0;
  for (size_t i = 0; i < size; ++i) {
    if (used + 2 > sizeof translated) {
      WriteAll(translated, used);
      used = 0;
    }
    if (data[i] == '\n') translated[used++] = '\r';
    translated[used++] = data[i];
  }
  WriteAll(translated, used);
  return static_cast<ssize_t>(size);
}

__attribute__((constructor)) void SetUpTextModeOutput() {
  // Windows has no SIGPIPE: writing to a closed pipe fails instead of killing.
  std::signal(SIGPIPE, SIG_IGN);
  cookie_io_functions_t functions = {nullptr, WriteTextMode, nullptr, nullptr};
  FILE* text_mode = fopencookie(nullptr, "w", functions);
  if (text_mode == nullptr) return;
  std::fflush(stdout);
  stdout = text_mode;
}

}  // namespace
