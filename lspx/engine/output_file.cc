/*
 * Gathers rows in a memory buffer and spills them to a temporary file, so that a failed transfer
 * leaves the target untouched. Create opens the temporary, Flush empties the buffer into it, and
 * Commit flushes, syncs, closes and renames it over the target, in that order. Until the rename
 * succeeds, the destructor deletes the temporary.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lspx {

namespace {

constexpr size_t kFlushSize = 1 << 20;

Status WriteFailure(const std::string& target, int error) {
  return Status::Failure(LSPX_E_PCFILE, "PC file " + target + " cannot be written: " +
                                            std::strerror(error) +
                                            "; the file was left as it was.");
}

}  // namespace

OutputFile::OutputFile(int fd, std::string target, std::string temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {
  // The buffer can pass kFlushSize before a row ends, so a quarter more is reserved.
  buffer_.reserve(kFlushSize + (kFlushSize >> 2));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) unlink(temporary_.c_str());
}

Status OutputFile::Create(const std::string& target, OutputFile** file) {
  // Staying in the target's directory keeps both names on one file system, which rename requires.
  std::string temporary = target + ".lspx-XXXXXX";
  int fd = mkstemp(&temporary[0]);
  if (fd < 0) return WriteFailure(target, errno);
  // The new file gets the old one's mode, or a new file's.
  struct stat old;
  mode_t mode;
  if (stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  *file = new OutputFile(fd, target, temporary);
  return Status();
}

Status OutputFile::Flush(bool all) {
  if (!all && buffer_.size() < kFlushSize) return Status();
  const char* data = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    ssize_t written = write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return WriteFailure(target_, errno);
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  buffer_.clear();
  // The mark pointed into the bytes just cleared; a stale one would make Rewind pad the buffer
  // with zero bytes.
  mark_ = 0;
  return Status();
}

Status OutputFile::Commit() {
  Status status = Flush(true);
  if (!status.ok()) return status;
  if (fsync(fd_) != 0) return WriteFailure(target_, errno);
  if (close(fd_) != 0) {
    // Cleared on failure too, so that the destructor does not close the same descriptor number
    // again.
    fd_ = -1;
    return WriteFailure(target_, errno);
  }
  fd_ = -1;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return WriteFailure(target_, errno);
  committed_ = true;
  return Status();
}

}  // namespace lspx
