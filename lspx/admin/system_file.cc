/*
 * Makes or opens the SQLite file that holds a system and hands back either an open connection or a
 * message saying why there is none. Both entry points clear *db first and connect through Open,
 * which also sets the lock wait. Creation then adds the profile table, and opening looks for that
 * same table as proof that the file is a system. Failure paths leave *db null, so a caller has
 * something to close only after true.
 */
#include "system_file.h"

#include <sqlite3.h>

#include <cstdio>

#include "admin/platform.h"
#include "engine/base/advice.h"
#include "engine/platform/file_access.h"
#include "engine/platform/sqlite_files.h"
#include "engine/sqlite/profiles.h"

namespace lspx_admin {

namespace {

// The system's words as the rest of a sentence ("No such file" reads "no such
// file" after a colon, as SQLite's texts do).
std::string Why(const lspx::SystemError& error) {
  std::string why = error.words();
  // A small second letter is required so that words such as "I/O error" keep their capital.
  if (why.size() > 1 && why[0] >= 'A' && why[0] <= 'Z' && why[1] >= 'a' && why[1] <= 'z')
    why[0] = static_cast<char>(why[0] - 'A' + 'a');
  return why;
}

bool Open(const std::string& path, sqlite3** db, std::string* message) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, so SQLite never makes one here with a
  // mode of its own.
  if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE,
                      lspx::SqliteFileSystem()) != SQLITE_OK) {
    *message = "System " + path + " cannot be opened: " +
               (*db != nullptr ? sqlite3_errmsg(*db) : "out of memory") +
               "; nothing was changed.";
    // SQLite can leave a handle even after a failed open, to carry the error text; it is closed
    // only once the message has been read from it.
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
  // Made here rather than by SQLite, so that it is never open to others, not even
  // for a moment.
  bool exists = false;
  // SQLite takes an empty file as a new database, so Open can work on what is made here.
  lspx::SystemError made = lspx::CreatePrivateFile(path, &exists);
  if (made.failed()) {
    *message = exists ? "File " + path +
                            " exists already; nothing was changed. Choose "
                            "another name, or remove the file."
                      : "System " + path + " cannot be made: " + Why(made) +
                            "; nothing was changed.";
    // RemoveFile is not called on this path: a file that exists already belongs to someone else.
    return false;
  }
  if (Open(path, db, message)) {
    lspx::Status status = lspx::CreateProfileTable(*db);
    if (status.ok()) return true;
    *message = status.message();
  }
  // After a failed Open *db is null and this does nothing. The close comes before the removal
  // because Windows may refuse to delete an open file.
  sqlite3_close(*db);
  *db = nullptr;
  RemoveFile(path);
  return false;
}

bool OpenSystem(const std::string& path, sqlite3** db, std::string* message) {
  *db = nullptr;
  bool missing = false;
  std::string words;
  if (!Exists(path, &missing, &words)) {
    *message = missing ? "System " + path +
                             " does not exist; nothing was changed. Make it "
                             "with lspx-admin create " +
                             lspx::ShellWord(path) + "."
                       : "System " + path + " cannot be opened: " + words +
                             "; nothing was changed.";
    return false;
  }
  if (!Open(path, db, message)) return false;
  // Opening alone does not read the file, so this lookup is what first finds a foreign format or a
  // lock. With a null column name it asks only whether the table exists.
  int found = sqlite3_table_column_metadata(*db, "main", lspx::kProfileTable, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
  if (found != SQLITE_OK) {
    // The low byte is the primary code: SQLITE_BUSY_RECOVERY, 261, becomes 5, which is
    // SQLITE_BUSY.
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
  // Only a warning: the system is opened all the same.
  if (lspx::OthersMayRead(path)) {
    std::fprintf(stderr,
                 "lspx-admin: warning: System %s can be read by others than its owner, "
                 "and with it the system's data and password hashes, without a "
                 "profile. Make it private with %s.\n",
                 path.c_str(), PrivateCommand(path).c_str());
  }
  return true;
}

}  // namespace lspx_admin
