// The file system through POSIX calls. The new file has no name until it is
// complete (O_TMPFILE), so that not even SIGKILL leaves it behind; where the file
// system cannot do that it is named "<target>.lspx-XXXXXX" and removed on failure
// and on SIGINT, SIGTERM and SIGHUP (signal_cleanup.h).
#include "engine/platform/file_system.h"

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
#include "engine/platform/signal_cleanup.h"

namespace lspx {

namespace {

SystemError PosixError(int error) { return SystemError(std::strerror(error)); }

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

class PosixFile : public NewFile {
 public:
  ~PosixFile() override;

  // Opens the file for `target`; fills *file in on success only.
  static SystemError Open(const std::string& target, std::unique_ptr<PosixFile>* file);

  bool in_place() const override { return stream_; }
  SystemError Write(const char* data, size_t length, size_t* written) override;
  void StartWriting() override;
  SystemError Sync() override;
  SystemError Replace() override;
  SystemError Close() override;
  SystemError SyncFolder() override;

 private:
  PosixFile() = default;
  SystemError LinkAndRename();

  int fd_ = -1;
  std::string path_;       // the regular file that is replaced
  std::string temporary_;  // the name beside it, while it has one
  bool stream_ = false;
  bool unnamed_ = false;
  bool replaced_ = false;
  off_t synced_ = 0;  // where the writing handed to the kernel to start ends
  RemoveOnSignal* cleanup_ = nullptr;
};

PosixFile::~PosixFile() {
  if (fd_ >= 0) close(fd_);
  if (!replaced_ && !temporary_.empty()) unlink(temporary_.c_str());
  delete cleanup_;
}

SystemError PosixFile::Open(const std::string& target, std::unique_ptr<PosixFile>* file) {
  std::unique_ptr<PosixFile> made(new PosixFile());
  struct stat old;
  bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return PosixError(errno);
  if (exists && S_ISDIR(old.st_mode)) return PosixError(EISDIR);
  if (exists && !S_ISREG(old.st_mode)) {
    // A device, a FIFO ...: written as it is, never replaced.
    made->fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (made->fd_ < 0) return PosixError(errno);
    made->stream_ = true;
    *file = std::move(made);
    return SystemError();
  }
  if (exists) {
    // Through any links to the file itself, which is what gets replaced.
    char* real = realpath(target.c_str(), nullptr);
    if (real == nullptr) return PosixError(errno);
    made->path_ = real;
    std::free(real);
    // The new file takes the old one's place only where the user (the real one, who
    // runs the transfer) could have written the old one in place: the folder's
    // permission alone would let anyone's read-only file be replaced.
    if (access(made->path_.c_str(), W_OK) != 0) return PosixError(errno);
  } else if (int error = FollowLinks(target, &made->path_); error != 0) {
    return PosixError(error);
  } else if (struct stat appeared; lstat(made->path_.c_str(), &appeared) == 0) {
    return PosixError(EEXIST);  // made meanwhile: not ours to take over unseen
  }

  mode_t mode = exists ? old.st_mode & 07777 : NewFileMode();
  made->fd_ = OpenUnnamed(Directory(made->path_), mode);
  made->unnamed_ = made->fd_ >= 0;
  if (!made->unnamed_) {
    made->cleanup_ = new RemoveOnSignal();
    std::string name = made->path_ + ".lspx-XXXXXX";
    made->fd_ = mkostemp(&name[0], O_CLOEXEC);
    if (made->fd_ < 0) return PosixError(errno);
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
  return SystemError();
}

SystemError PosixFile::Write(const char* data, size_t length, size_t* written) {
  *written = 0;
  for (;;) {
    ssize_t result = write(fd_, data, length);
    if (result >= 0) {
      *written = static_cast<size_t>(result);
      return SystemError();
    }
    if (errno != EINTR) return PosixError(errno);
  }
}

void PosixFile::StartWriting() {
  // The kernel starts writing what it was given now, so that the sync at the end
  // waits only for the last of it.
  if (stream_) return;
  off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end > synced_) {
    sync_file_range(fd_, synced_, end - synced_, SYNC_FILE_RANGE_WRITE);
    synced_ = end;
  }
}

SystemError PosixFile::Sync() {
  if (fsync(fd_) != 0) return PosixError(errno);
  return SystemError();
}

// Gives the unnamed file a name beside the target, then the target's.
SystemError PosixFile::LinkAndRename() {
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
      return PosixError(error);
    }
  }
  if (rename(temporary_.c_str(), path_.c_str()) != 0) return PosixError(errno);
  return SystemError();
}

SystemError PosixFile::Replace() {
  if (unnamed_) {
    if (SystemError error = LinkAndRename(); error.failed()) return error;
  } else if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    return PosixError(errno);
  }
  replaced_ = true;
  if (cleanup_ != nullptr) cleanup_->Disarm();
  return SystemError();
}

SystemError PosixFile::Close() {
  int result = close(fd_);
  fd_ = -1;
  if (result != 0) return PosixError(errno);
  return SystemError();
}

SystemError PosixFile::SyncFolder() {
  int directory = open(Directory(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return PosixError(errno);
  int result = fsync(directory);
  int error = errno;
  close(directory);
  if (result != 0) return PosixError(error);
  return SystemError();
}

class PosixFileSystem : public FileSystem {
 public:
  SystemError Begin(const std::string& target, std::unique_ptr<NewFile>* file) override {
    std::unique_ptr<PosixFile> opened;
    SystemError error = PosixFile::Open(target, &opened);
    if (!error.failed()) *file = std::move(opened);
    return error;
  }
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static PosixFileSystem files;
  return &files;
}

}  // namespace lspx
