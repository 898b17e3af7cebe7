// Reading a file through its descriptor.
#include "engine/platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lspx {

namespace {

// The handle holds the descriptor's number itself, cast to a pointer by Open, and is never
// dereferenced.
int Descriptor(void* handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace

InputFile::~InputFile() { close(Descriptor(handle_)); }

SystemError InputFile::Open(const std::string& path, std::unique_ptr<InputFile>* file) {
  // O_NOCTTY keeps a terminal opened by name from becoming the process's controlling terminal.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return SystemError(std::strerror(errno));
  struct stat info;
  // A read-only open succeeds on a folder too, so only fstat tells it apart.
  bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  file->reset(new InputFile(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), folder));
  return SystemError();
}

SystemError InputFile::Read(char* data, size_t length, size_t* got) {
  *got = 0;
  // A signal that comes before any byte is read gives EINTR, and the read is tried again. End of
  // file is a count of 0: success with *got at 0.
  for (;;) {
    ssize_t count = read(Descriptor(handle_), data, length);
    if (count >= 0) {
      *got = static_cast<size_t>(count);
      return SystemError();
    }
    if (errno != EINTR) return SystemError(std::strerror(errno));
  }
}

}  // namespace lspx
