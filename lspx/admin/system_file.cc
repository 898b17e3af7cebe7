#include "system_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base/advice.h"
#include "engine/sqlite/profiles.h"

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

bool Open(const std::string& path, sqlite3** db, std::string* message) {
  if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *message = "System " + path + " cannot be opened: " +
               (*db != nullptr ? sqlite3_errmsg(*db) : "out of memory") +
               "; nothing was changed.";
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(*db, lspx::kLockWaitMilliseconds);
  return true;
}

}  // namespace

bool CreateSystem(const std::string& path, sqlite3** db, std::string* message) {
  *db = nullptr;
  // Made here rather than by SQLite, so that it never exists with a wider mode.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    *message = errno == EEXIST ? "File " + path +
                                     " exists already; nothing was changed. Choose "
                                     "another name, or remove the file."
                               : "System " + path + " cannot be made: " + Why(errno) +
                                     "; nothing was changed.";
    return false;
  }
  bool made = fchmod(fd, S_IRUSR | S_IWUSR) == 0;  // whatever the umask left
  close(fd);
  if (!made) {
    *message = "System " + path + " cannot be made private: " + Why(errno) +
               "; nothing was changed.";
  } else if (Open(path, db, message)) {
    lspx::Status status = lspx::CreateProfileTable(*db);
    if (status.ok()) return true;
    *message = status.message();
  }
  sqlite3_close(*db);
  *db = nullptr;
  unlink(path.c_str());
  return false;
}

bool OpenSystem(const std::string& path, sqlite3** db, std::string* message) {
  *db = nullptr;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *message = errno == ENOENT ? "System " + path +
                                     " does not exist; nothing was changed. Make it "
                                     "with lspx-admin create " +
                                     lspx::ShellWord(path) + "."
                               : "System " + path + " cannot be opened: " + Why(errno) +
                                     "; nothing was changed.";
    return false;
  }
  if (!Open(path, db, message)) return false;
  int found = sqlite3_table_column_metadata(*db, "main", lspx::kProfileTable, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
  if (found != SQLITE_OK) {
    int why = sqlite3_errcode(*db) & 0xff;
    *message = why == SQLITE_NOTADB
                   ? "File " + path + " is not a SQLite database; nothing was changed."
               : why == SQLITE_BUSY
                   ? "System " + path +
                         " is locked by another process; nothing was changed. "
                         "Try again when it is done."
                   : "File " + path +
                         " is not a system made by lspx-admin create; nothing "
                         "was changed.";
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    std::fprintf(stderr,
                 "lspx-admin: warning: System %s can be read by others than its owner, "
                 "and with it the system's data and password hashes, without a "
                 "profile. Make it private with chmod 600 %s.\n",
                 path.c_str(), lspx::ShellWord(path).c_str());
  }
  return true;
}

}  // namespace lspx_admin
