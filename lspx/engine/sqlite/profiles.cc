#include "engine/sqlite/profiles.h"

#include <sodium.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "engine/core/request.h"
#include "engine/pcfile/charset.h"
#include "engine/sqlite/grants.h"
#include "engine/sqlite/statement.h"
#include "engine/sqlite/transaction.h"

namespace lspx {

namespace {

// Libsodium's interactive limits: about a tenth of a second and 64 MiB per check.
Status HashPassword(const std::string& password, std::string* hash) {
  if (sodium_init() < 0)
    return Status::Failure(FailureKind::kSystem, "libsodium cannot start.");
  char text[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(text, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return Status::Failure(FailureKind::kSystem,
                           "There is not enough memory to hash a password.");
  }
  *hash = text;
  sodium_memzero(text, sizeof text);  // the caller's copy is the only one
  return Status();
}

// Runs one statement with the profile (and the hash) bound; the changed row count
// in *changes, untouched on failure.
Status ChangeProfiles(sqlite3* db, const std::string& sql, const std::string& profile,
                      const std::string* hash, int* changes) {
  Statement statement;
  if (!Prepare(db, sql, &statement).ok()) {
    return SqliteFailure(db, "The profile table cannot be used");
  }
  sqlite3_bind_text(statement.get(), 1, profile.data(), static_cast<int>(profile.size()),
                    SQLITE_STATIC);
  if (hash != nullptr) {
    sqlite3_bind_text(statement.get(), 2, hash->data(), static_cast<int>(hash->size()),
                      SQLITE_STATIC);
  }
  int result = sqlite3_step(statement.get());
  statement.reset();
  if (result != SQLITE_DONE)
    return SqliteFailure(db, "The profile table cannot be changed");
  *changes = sqlite3_changes(db);
  return Status();
}

// The one change that writes a password's hash: hashes `password` (before the
// transaction, as it is slow), runs `sql` with the profile as ?1 and the hash as ?2,
// which must change one row (else it fails with `unchanged`), and then `then`, when
// given, in the same transaction; and wipes the hash whatever happened.
Status WritePasswordHash(sqlite3* db, const std::string& sql, const std::string& profile,
                         const std::string& password, const std::string& unchanged,
                         const std::function<Status()>& then) {
  std::string hash;
  Status status = HashPassword(password, &hash);
  if (!status.ok()) return status;
  status = InOneTransaction(db, [&] {
    int changes = 0;
    Status changed = ChangeProfiles(db, sql, profile, &hash, &changes);
    if (!changed.ok()) return changed;
    if (changes == 0) return Status::Failure(FailureKind::kSystem, unchanged);
    return then ? then() : Status();
  });
  sodium_memzero(hash.data(), hash.size());
  return status;
}

}  // namespace

Status CheckProfileName(const std::string& profile) {
  std::string nothing = "; nothing was changed.";
  if (profile.empty()) {
    return Status::Failure(FailureKind::kSystem,
                           "The profile name is empty" + nothing + " Give it a name.");
  }
  if (!IsValidUtf8(profile.data(), profile.size())) {
    return Status::Failure(FailureKind::kSystem,
                           "The profile name is not UTF-8 text, and TRNBATCH passes "
                           "profiles as UTF-8, so it could never sign on with it" +
                               nothing + " Give a name in UTF-8 text.");
  }
  std::string shown = ShownRequestText(profile);
  if (shown != profile) {  // shown escaped: it holds a control character
    return Status::Failure(FailureKind::kSystem,
                           "The profile name \"" + shown +
                               "\" holds a control character" + nothing +
                               " Give a name of printable characters.");
  }
  return Status();
}

Status CreateProfileTable(sqlite3* db) {
  std::string sql =
      std::string("CREATE TABLE ") + kProfileTable +
      " (profile TEXT PRIMARY KEY COLLATE NOCASE, password_hash TEXT NOT NULL)";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return SqliteFailure(db, "The profile table cannot be made");
  }
  return CreateGrantTable(db);
}

std::string DecoyHash() {
  // Random salt and random "hash": no password has it, and building it hashes
  // nothing, yet checking against it costs what checking a real one does.
  unsigned char salt[crypto_pwhash_SALTBYTES];
  unsigned char digest[32];
  randombytes_buf(salt, sizeof salt);
  randombytes_buf(digest, sizeof digest);
  char salt_text[sodium_base64_ENCODED_LEN(sizeof salt,
                                           sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  char digest_text[sodium_base64_ENCODED_LEN(sizeof digest,
                                             sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(salt_text, sizeof salt_text, salt, sizeof salt,
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  sodium_bin2base64(digest_text, sizeof digest_text, digest, sizeof digest,
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return "$argon2id$v=19$m=" + std::to_string(crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024) +
         ",t=" + std::to_string(crypto_pwhash_OPSLIMIT_INTERACTIVE) + ",p=1$" +
         salt_text + "$" + digest_text;
}

Status AddProfile(sqlite3* db, const std::string& profile, const std::string& password) {
  Status status = CheckProfileName(profile);
  if (!status.ok()) return status;
  std::string sql = std::string("INSERT OR IGNORE INTO ") + kProfileTable +
                    " (profile, password_hash) VALUES (?1, ?2)";
  std::string exists = "Profile " + profile +
                       " exists already; nothing was changed. Choose another name, or "
                       "set its password with lspx-admin password.";
  // A new profile starts with no grants, whatever a former one of its name left
  // (a grant that raced its removal, on a system kept by an older lspx-admin).
  return WritePasswordHash(db, sql, profile, password, exists,
                           [&] { return RevokeAll(db, profile); });
}

Status ChangePassword(sqlite3* db, const std::string& profile,
                      const std::string& password) {
  std::string sql = std::string("UPDATE ") + kProfileTable +
                    " SET password_hash = ?2 WHERE profile = ?1";
  std::string missing = "There is no profile " + profile +
                        "; nothing was changed. Add it with lspx-admin add.";
  return WritePasswordHash(db, sql, profile, password, missing, nullptr);
}

Status RemoveProfile(sqlite3* db, const std::string& profile) {
  // The profile and its grants go together or not at all.
  return InOneTransaction(db, [&] {
    std::string sql = std::string("DELETE FROM ") + kProfileTable + " WHERE profile = ?1";
    int changes = 0;
    Status status = ChangeProfiles(db, sql, profile, nullptr, &changes);
    if (status.ok() && changes == 0) {
      return Status::Failure(FailureKind::kSystem,
                             "There is no profile " + profile + "; nothing was changed.");
    }
    return status.ok() ? RevokeAll(db, profile) : status;
  });
}

Status CheckPassword(sqlite3* db, const std::string& profile, const std::string& password,
                     bool* accepted) {
  *accepted = false;
  if (sodium_init() < 0)
    return Status::Failure(FailureKind::kSystem, "libsodium cannot start.");
  std::string sql =
      std::string("SELECT password_hash FROM ") + kProfileTable + " WHERE profile = ?1";
  Statement statement;
  Status status = Prepare(db, sql, &statement);
  if (!status.ok()) {
    return Status::Failure(FailureKind::kSystem,
                           "The system has no profile table (" + status.message() +
                               "); make systems with lspx-admin create.");
  }
  sqlite3_bind_text(statement.get(), 1, profile.data(), static_cast<int>(profile.size()),
                    SQLITE_STATIC);
  std::string hash;
  int result = sqlite3_step(statement.get());
  if (result == SQLITE_ROW) hash = ColumnText(statement.get(), 0);
  statement.reset();
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    return SqliteFailure(db, "The profile table cannot be read");
  }
  if (hash.empty()) {
    // Spend the time one real check takes, and only that, so that the refusal does
    // not tell that the profile does not exist.
    std::string decoy = DecoyHash();
    int decoy_result =
        crypto_pwhash_str_verify(decoy.c_str(), password.data(), password.size());
    static_cast<void>(decoy_result);  // refused whatever it says
    return Status();
  }
  *accepted =
      crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  sodium_memzero(hash.data(), hash.size());
  return Status();
}

}  // namespace lspx
