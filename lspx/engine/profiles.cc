/*
 * Keeps profiles with their password hashes in a SQLite table and checks passwords against it. A
 * new profile or password is hashed first, then written through Run, whose changed row count tells
 * the caller whether the profile was there. The check reads the stored hash and lets libsodium
 * verify it. From the check, a failed Status means that nothing could be decided; a wrong password
 * or an unknown profile gives a good Status with *accepted false.
 */
#include "profiles.h"

#include <sodium.h>
#include <sqlite3.h>

#include <mutex>

#include "sqlite_system.h"

namespace lspx {

namespace {

// Libsodium's interactive limits: about a tenth of a second and 64 MiB per check.
Status HashPassword(const std::string& password, std::string* hash) {
  if (sodium_init() < 0) return Status::Failure(E_FAIL, "libsodium cannot start.");
  // The text holds the salt and the limits beside the hash, and ends in a zero byte. The salt is
  // random, so one password hashed twice gives two different texts: a check must go through
  // crypto_pwhash_str_verify, not compare texts.
  char text[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(text, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return Status::Failure(E_OUTOFMEMORY, "There is not enough memory to hash a password.");
  }
  *hash = text;
  return Status();
}

// Takes the connection's latest error message, so between the failing call and this one nothing
// may use db but the finalize of the failed statement.
Status Failed(sqlite3* db, const std::string& what) {
  return Status::Failure(LSPX_E_SYSTEM, what + ": " + sqlite3_errmsg(db) + ".");
}

// Runs one statement with the profile (and the hash) bound; the changed row count.
Status Run(sqlite3* db, const char* sql, const std::string& profile, const std::string* hash,
           int* changes) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    return Failed(db, "The profile table cannot be used");
  }
  // SQLITE_STATIC makes no copy: the strings must stay unchanged until the statement is finalized,
  // which happens before this returns.
  sqlite3_bind_text(statement, 1, profile.data(), static_cast<int>(profile.size()),
                    SQLITE_STATIC);
  if (hash != nullptr) {
    sqlite3_bind_text(statement, 2, hash->data(), static_cast<int>(hash->size()),
                      SQLITE_STATIC);
  }
  int result = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (result != SQLITE_DONE) return Failed(db, "The profile table cannot be changed");
  *changes = sqlite3_changes(db);
  return Status();
}

}  // namespace

Status CreateProfileTable(sqlite3* db) {
  // NOCASE on the key folds ASCII letters, for uniqueness and for each later WHERE profile = ?1:
  // once Anna is added, ANNA is a duplicate and finds the same row.
  std::string sql = std::string("CREATE TABLE ") + kProfileTable +
                    " (profile TEXT PRIMARY KEY COLLATE NOCASE, password_hash TEXT NOT NULL)";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Failed(db, "The profile table cannot be made");
  }
  return Status();
}

Status AddProfile(sqlite3* db, const std::string& profile, const std::string& password) {
  std::string hash;
  Status status = HashPassword(password, &hash);
  if (!status.ok()) return status;
  // OR IGNORE turns a taken name into zero changed rows instead of an error, which tells it from a
  // failure of the database.
  std::string sql = std::string("INSERT OR IGNORE INTO ") + kProfileTable +
                    " (profile, password_hash) VALUES (?1, ?2)";
  int changes = 0;
  status = Run(db, sql.c_str(), profile, &hash, &changes);
  sodium_memzero(hash.data(), hash.size());
  if (status.ok() && changes == 0) {
    return Status::Failure(LSPX_E_SYSTEM, "Profile " + profile + " exists already.");
  }
  return status;
}

Status ChangePassword(sqlite3* db, const std::string& profile, const std::string& password) {
  std::string hash;
  Status status = HashPassword(password, &hash);
  if (!status.ok()) return status;
  std::string sql = std::string("UPDATE ") + kProfileTable +
                    " SET password_hash = ?2 WHERE profile = ?1";
  int changes = 0;
  status = Run(db, sql.c_str(), profile, &hash, &changes);
  // An UPDATE that matches no row still succeeds, so the zero count is the only sign of an unknown
  // profile.
  if (status.ok() && changes == 0) {
    return Status::Failure(LSPX_E_SYSTEM, "There is no profile " + profile + ".");
  }
  return status;
}

Status RemoveProfile(sqlite3* db, const std::string& profile) {
  std::string sql = std::string("DELETE FROM ") + kProfileTable + " WHERE profile = ?1";
  int changes = 0;
  Status status = Run(db, sql.c_str(), profile, nullptr, &changes);
  if (status.ok() && changes == 0) {
    return Status::Failure(LSPX_E_SYSTEM, "There is no profile " + profile + ".");
  }
  return status;
}

Status CheckPassword(sqlite3* db, const std::string& profile, const std::string& password,
                     bool* accepted) {
  *accepted = false;
  if (sodium_init() < 0) return Status::Failure(E_FAIL, "libsodium cannot start.");
  std::string sql =
      std::string("SELECT password_hash FROM ") + kProfileTable + " WHERE profile = ?1";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    return Status::Failure(LSPX_E_SYSTEM,
                           std::string("The system has no profile table (") +
                               sqlite3_errmsg(db) +
                               "); make systems with lspx-admin create.");
  }
  sqlite3_bind_text(statement, 1, profile.data(), static_cast<int>(profile.size()),
                    SQLITE_STATIC);
  std::string hash;
  // The profile is the primary key, so one step gives its only row or SQLITE_DONE.
  int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) {
    // The pointer is valid only until the statement is finalized, so the text is copied before
    // that.
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text != nullptr) hash = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(statement);
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    return Failed(db, "The profile table cannot be read");
  }
  if (hash.empty()) {
    // Spend the time a real check takes, so that the refusal does not tell that the
    // profile does not exist.
    static std::once_flag once;
    static std::string decoy;
    std::call_once(once, [] { HashPassword("decoy", &decoy); });
    // The password "decoy" would match here, so the result must not reach *accepted.
    int decoy_result = crypto_pwhash_str_verify(decoy.c_str(), password.data(), password.size());
    static_cast<void>(decoy_result);  // refused whatever it says
    return Status();
  }
  *accepted = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  sodium_memzero(hash.data(), hash.size());
  return Status();
}

}  // namespace lspx
