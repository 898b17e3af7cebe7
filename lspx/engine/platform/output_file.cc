#include "engine/platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/platform/same_file.h"

namespace lspx {

namespace {

constexpr size_t kFlushSize = 1 << 20;

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// An unnamed file in `directory`, or -1 where the file system (or a missing /proc,
// through which it is linked in) does not allow one.
int OpenUnnamed(const std::string& directory, mode_t mode) {
#ifdef O_TMPFILE
  int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (access(proc, F_OK) == 0) return fd;
  close(fd);
#else
  static_cast<void>(directory);
  static_cast<void>(mode);
#endif
  return -1;
}

// A name beside `path` that nothing has: "<path>.lspx-XXXXXX".
std::string NameBeside(const std::string& path) {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  static unsigned long counter = 0;
  unsigned long seed = static_cast<unsigned long>(now.tv_nsec) ^
                       (static_cast<unsigned long>(getpid()) << 16) ^
                       (++counter * 2654435761u);
  std::string name = path + ".lspx-";
  for (int i = 0; i < 6; ++i) {
    name += kLetters[seed % 62];
    seed /= 62;
  }
  return name;
}

}  // namespace

OutputFile::OutputFile(int fd, std::string target) : fd_(fd), target_(std::move(target)) {
  buffer_.reserve(kFlushSize + (kFlushSize >> 2));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
  delete cleanup_;
}

std::string OutputFile::Outcome() const {
  if (streamed()) {
    return "what was written to it before stays there, as it is not a file that can be "
           "replaced.";
  }
  return "the file was left as it was.";
}

Status OutputFile::Failure(int error) const {
  return Status::Failure(FailureKind::kPcFile,
                         "PC file " + target_ + " cannot be written: " +
                             std::strerror(error) + "; " + Outcome());
}

Status OutputFile::Create(const std::string& target, std::unique_ptr<OutputFile>* file) {
  std::unique_ptr<OutputFile> made(new OutputFile(-1, target));
  struct stat old;
  bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return made->Failure(errno);
  if (exists && S_ISDIR(old.st_mode)) return made->Failure(EISDIR);
  if (exists && !S_ISREG(old.st_mode)) {
    // A device, a FIFO ...: written as it is, never replaced.
    made->fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (made->fd_ < 0) return made->Failure(errno);
    made->stream_ = true;
    *file = std::move(made);
    return Status();
  }
  if (exists) {
    // Through any links to the file itself, which is what gets replaced.
    char* real = realpath(target.c_str(), nullptr);
    if (real == nullptr) return made->Failure(errno);
    made->path_ = real;
    std::free(real);
    // The new file takes the old one's place only where the user (the real one, who
    // runs the transfer) could have written the old one in place: the folder's
    // permission alone would let anyone's read-only file be replaced.
    if (access(made->path_.c_str(), W_OK) != 0) return made->Failure(errno);
  } else if (int error = FollowLinks(target, &made->path_); error != 0) {
    return made->Failure(error);
  } else if (struct stat appeared; lstat(made->path_.c_str(), &appeared) == 0) {
    return made->Failure(EEXIST);  // made meanwhile: not ours to take over unseen
  }

  mode_t mode = exists ? old.st_mode & 07777 : NewFileMode();
  made->fd_ = OpenUnnamed(Directory(made->path_), mode);
  made->unnamed_ = made->fd_ >= 0;
  if (!made->unnamed_) {
    made->cleanup_ = new RemoveOnSignal();
    std::string name = made->path_ + ".lspx-XXXXXX";
    made->fd_ = mkostemp(&name[0], O_CLOEXEC);
    if (made->fd_ < 0) return made->Failure(errno);
    made->temporary_ = name;
    made->cleanup_->Arm(name);
  }
  if (exists) {
    // Owner and group first: a change of owner clears the set-id bits.
    if (fchown(made->fd_, old.st_uid, old.st_gid) != 0 &&
        fchown(made->fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Not ours to give away: the new file stays the process's.
    }
  }
  if (exists || !made->unnamed_) fchmod(made->fd_, mode);
  *file = std::move(made);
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
      return Failure(errno);
    }
    handed_ = true;
    data += written;
    left -= static_cast<size_t>(written);
  }
  buffer_.clear();
  mark_ = 0;
  // The kernel starts writing what it was given now, so that the sync at the end
  // waits only for the last of it. Only a hint: Commit's fsync is what counts.
  if (!stream_) {
    off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end > synced_) {
      sync_file_range(fd_, synced_, end - synced_, SYNC_FILE_RANGE_WRITE);
      synced_ = end;
    }
  }
  return Status();
}

// Gives the unnamed file a name beside the target, then the target's.
Status OutputFile::LinkAndRename() {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
  // Only for the moment between the link and the rename has the file a name that
  // a signal could leave behind.
  cleanup_ = new RemoveOnSignal();
  for (int attempt = 0;; ++attempt) {
    std::string name = NameBeside(path_);
    cleanup_->Arm(name);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = name;
      break;
    }
    if (errno != EEXIST || attempt == 100) {
      int error = errno;
      cleanup_->Disarm();
      return Failure(error);
    }
  }
  if (rename(temporary_.c_str(), path_.c_str()) != 0) return Failure(errno);
  return Status();
}

Status OutputFile::Commit() {
  Status status = Flush(true);
  if (!status.ok()) return status;
  if (stream_) {
    int result = close(fd_);
    fd_ = -1;
    if (result != 0) return Failure(errno);
    committed_ = true;
    return Status();
  }
  if (fsync(fd_) != 0) return Failure(errno);
  if (unnamed_) {
    if (!(status = LinkAndRename()).ok()) return status;
  } else if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    return Failure(errno);
  }
  committed_ = true;
  if (cleanup_ != nullptr) cleanup_->Disarm();
  close(fd_);
  fd_ = -1;
  // The rename itself is kept once the directory is synced.
  int directory = open(Directory(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return Status();
}

}  // namespace lspx
