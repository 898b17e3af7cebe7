#include "system_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/sqlite/profiles.h"

namespace lspx_admin {

namespace {

// As long as a transfer waits for a lock.
constexpr int kLockWaitMilliseconds = 5000;

bool Open(const std::string& path, sqlite3** db, std::string* message) {
  if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *message = path + " cannot be opened: " +
               (*db != nullptr ? sqlite3_errmsg(*db) : "out of memory") +
               "; nothing was changed.";
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(*db, kLockWaitMilliseconds);
  return true;
}

}  // namespace

bool CreateSystem(const std::string& path, sqlite3** db, std::string* message) {
  *db = nullptr;
  // Made here rather than by SQLite, so that it never exists with a wider mode.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    *message = errno == EEXIST
                   ? path + " exists already; choose another name or remove it."
                   : path + " cannot be made: " + std::strerror(errno) + ".";
    return false;
  }
  bool made = fchmod(fd, S_IRUSR | S_IWUSR) == 0;  // whatever the umask left
  close(fd);
  lspx::Status status;
  if (!made) {
    *message = path + " cannot be made private: " + std::strerror(errno) + ".";
  } else if (Open(path, db, message) && !(status = lspx::CreateProfileTable(*db)).ok()) {
    *message = status.message();
  }
  if (*db != nullptr && status.ok() && made) return true;
  sqlite3_close(*db);
  *db = nullptr;
  unlink(path.c_str());
  return false;
}

bool OpenSystem(const std::string& path, sqlite3** db, std::string* message) {
  *db = nullptr;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *message = errno == ENOENT
                   ? path + " does not exist; make it with lspx-admin create."
                   : path + " cannot be opened: " + std::strerror(errno) + ".";
    return false;
  }
  if (!Open(path, db, message)) return false;
  int found = sqlite3_table_column_metadata(*db, "main", lspx::kProfileTable, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
  if (found != SQLITE_OK) {
    int why = sqlite3_errcode(*db) & 0xff;
    *message =
        why == SQLITE_NOTADB ? path + " is not a SQLite database; nothing was changed."
        : why == SQLITE_BUSY
            ? path +
                  " is locked by another process; nothing was changed. Try again "
                  "when it is done."
            : path + " is not a system made by lspx-admin create; nothing was changed.";
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    std::fprintf(
        stderr,
        "lspx-admin: warning: %s can be read by others than its owner, and with it "
        "the system's data and password hashes, without a profile; make it private "
        "with chmod 600 %s\n",
        path.c_str(), path.c_str());
  }
  return true;
}

}  // namespace lspx_admin
