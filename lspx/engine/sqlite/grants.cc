/*
 * Decides which tables a profile may download or upload, from rows of profile, way and table name
 * in one SQLite table. Changes check before they write: the profile is looked up for its stored
 * spelling, then the table or the held grants are checked, and only then does a statement insert
 * or delete rows. Reading goes the other way, from rows into two sets of lower-case names that
 * Allows searches. Statements with parameters go through PrepareBound, and each function hands its
 * failures back as a Status. Names match without regard to ASCII case throughout, in SQL by the
 * columns' collation and in C++ by lowering.
 */
#include "engine/sqlite/grants.h"

#include <sqlite3.h>

#include "engine/base/advice.h"
#include "engine/base/ascii.h"
#include "engine/sqlite/statement.h"
#include "engine/sqlite/transaction.h"

namespace lspx {

namespace {

// Prepares `sql` with its text parameters bound in order; on failure *statement
// holds none.
Status PrepareBound(sqlite3* db, const std::string& sql,
                    const std::vector<std::string>& texts, Statement* statement) {
  if (!Prepare(db, sql, statement).ok()) {
    return SqliteFailure(db, "The grant table cannot be used");
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    // SQLite numbers parameters from 1, so texts[0] becomes ?1. SQLITE_TRANSIENT makes SQLite copy
    // the bytes, which callers need: they pass braced lists that are gone before the statement is
    // stepped.
    sqlite3_bind_text(statement->get(), static_cast<int>(i) + 1, texts[i].data(),
                      static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
  }
  return Status();
}

// Runs a statement that changes rows; the number it changed.
Status Change(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts,
              int* changes) {
  Statement statement;
  Status status = PrepareBound(db, sql, texts, &statement);
  if (!status.ok()) return status;
  // An insert or delete returns no rows, so its first step runs it to the end; any result but
  // SQLITE_DONE is a failure.
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    return SqliteFailure(db, "The grant table cannot be changed");
  }
  *changes = sqlite3_changes(db);
  return Status();
}

// The profile's name as the profile table holds it; fails when there is none.
Status FindProfile(sqlite3* db, const std::string& profile, std::string* name) {
  Statement statement;
  Status status = PrepareBound(
      db, std::string("SELECT profile FROM ") + kProfileTable + " WHERE profile = ?1",
      {profile}, &statement);
  if (!status.ok()) return status;
  // One step is enough: the profile is the table's primary key, compared without case, so at most
  // one row matches. Asked for "ann" where "Ann" is stored, *name becomes "Ann".
  int result = sqlite3_step(statement.get());
  if (result == SQLITE_ROW) {
    *name = ColumnText(statement.get(), 0);
    return Status();
  }
  // SQLITE_DONE without a row means there is no such profile. Other results are read errors and
  // must not be reported as a missing profile.
  if (result != SQLITE_DONE) return SqliteFailure(db, "The profile table cannot be read");
  return Status::Failure(FailureKind::kSystem, "There is no profile " + profile +
                                                   "; nothing was changed. Add it with "
                                                   "lspx-admin add.");
}

// Fails when the system holds no table or view `table` (any case), naming the one
// most likely meant.
Status FindTable(sqlite3* db, const std::string& table) {
  Statement statement;
  Status status =
      PrepareBound(db,
                   "SELECT name FROM sqlite_schema WHERE type IN ('table', 'view') "
                   "ORDER BY name COLLATE NOCASE",
                   {}, &statement);
  if (!status.ok()) return status;
  std::vector<std::string> names;
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::string name = ColumnText(statement.get(), 0);
    if (sqlite3_stricmp(name.c_str(), table.c_str()) == 0) return Status();
    // Protected names are kept out of the suggestions, since Grant would refuse them too.
    if (!IsProtectedTable(name)) names.push_back(name);
  }
  if (result != SQLITE_DONE)
    return SqliteFailure(db, "The system's tables cannot be read");
  // With a near name the message reads "Did you mean orders? Give --allow-missing ..."; with none,
  // "Check the name, or give --allow-missing ...".
  NearestName nearest = FindNearestName(table, names);
  return Status::Failure(
      FailureKind::kSystem,
      "There is no table " + table + "; nothing was changed. " +
          (nearest.name.empty() ? "Check the name"
                                : "Did you mean " + nearest.name + "?") +
          (nearest.name.empty() ? ", or give" : " Give") +
          " --allow-missing to grant a table that is made later.");
}

// With a null column name SQLite only checks that the table exists, so no output is asked for. A
// view of that name does not count.
bool HasGrantTable(sqlite3* db) {
  return sqlite3_table_column_metadata(db, "main", kGrantTable, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

bool Grants::Allows(Direction way, const std::string& table) const {
  const std::set<std::string>& granted = way == Direction::kDownload ? download : upload;
  // The sets hold lower-case names, so the asked name is lowered first: "Orders" is found as
  // "orders". "*" has no letters and is stored as it is.
  return granted.count(kEveryTable) > 0 || granted.count(AsciiLower(table)) > 0;
}

bool IsProtectedTable(const std::string& name) {
  std::string lower = AsciiLower(name);
  // rfind from position 0 can match only at the start: "sqlite_schema" is protected, "my_sqlite_x"
  // is not. Only the name is lowered, so both table constants must be spelled in lower case.
  return lower == kProfileTable || lower == kGrantTable || lower.rfind("sqlite_", 0) == 0;
}

Status CreateGrantTable(sqlite3* db) {
  // Names compare as SQLite compares them: ASCII letters without regard to case.
  std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kGrantTable +
                    " (profile TEXT NOT NULL COLLATE NOCASE,"
                    " way TEXT NOT NULL CHECK (way IN ('download', 'upload')),"
                    " table_name TEXT NOT NULL COLLATE NOCASE,"
                    " PRIMARY KEY (profile, way, table_name))";
  // The primary key follows its columns' NOCASE, so grants on Orders and ORDERS for one profile
  // and way are the same row. IF NOT EXISTS lets Grant call this each time.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return SqliteFailure(db, "The grant table cannot be made");
  }
  return Status();
}

Status LoadGrants(sqlite3* db, const std::string& profile, Grants* grants) {
  *grants = Grants();
  // A system without the grant table has granted nothing; that is an empty result, not an error.
  if (!HasGrantTable(db)) return Status();
  Statement statement;
  Status status = PrepareBound(
      db,
      std::string("SELECT way, table_name FROM ") + kGrantTable + " WHERE profile = ?1",
      {profile}, &statement);
  if (!status.ok()) return status;
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::string way = ColumnText(statement.get(), 0);
    std::string table = ColumnText(statement.get(), 1);
    // Only a way named exactly grants it; a row edited into anything else grants
    // nothing.
    if (table.empty()) continue;
    if (way == "upload") grants->upload.insert(AsciiLower(table));
    if (way == "download") grants->download.insert(AsciiLower(table));
  }
  if (result != SQLITE_DONE) return SqliteFailure(db, "The grant table cannot be read");
  return Status();
}

Status Grant(sqlite3* db, const std::string& profile, Direction way,
             const std::string& table, MissingTable missing) {
  // This comes before the transaction, as it needs only the name. MissingTable::kAllow does not
  // get past it.
  if (table.empty() || IsProtectedTable(table)) {
    return Status::Failure(FailureKind::kNotPermitted,
                           "Table " + table +
                               " cannot be granted: no transfer reaches the profile and "
                               "grant tables or SQLite's own; nothing was changed.");
  }
  // The profile is found and its grant kept in one transaction: a profile removed in
  // between would leave the grant to a later profile of its name.
  return InOneTransaction(db, [&] {
    std::string name;
    Status status = FindProfile(db, profile, &name);
    if (!status.ok()) return status;
    // "*" is no table's name to look up, so it skips the search, as does a table allowed to be
    // missing.
    if (table != kEveryTable && missing == MissingTable::kRefuse) {
      status = FindTable(db, table);
      if (!status.ok()) return status;
    }
    // The table is made only after the checks, so a refused grant does not create it.
    status = CreateGrantTable(db);
    if (!status.ok()) return status;
    // The count is not looked at: granting what is already held inserts nothing and still
    // succeeds.
    int changes = 0;
    return Change(db,
                  std::string("INSERT OR IGNORE INTO ") + kGrantTable +
                      " (profile, way, table_name) VALUES (?1, ?2, ?3)",
                  {name, DirectionName(way), table}, &changes);
  });
}

Status Revoke(sqlite3* db, const std::string& profile, Direction way,
              const std::string& table) {
  std::string name;
  Status status = FindProfile(db, profile, &name);
  if (!status.ok()) return status;
  Grants held;
  // The held grants pick the right refusal below. They are also empty when there is no grant
  // table, so both deletes run only where the table exists.
  status = LoadGrants(db, name, &held);
  if (!status.ok()) return status;
  const std::set<std::string>& granted =
      way == Direction::kDownload ? held.download : held.upload;
  std::string what = std::string(DirectionName(way)) + " grant";
  if (table == kEveryTable) {
    if (granted.empty()) {
      return Status::Failure(FailureKind::kSystem, "Profile " + name + " has no " + what +
                                                       "; nothing was changed.");
    }
    int changes = 0;
    // No table name is in the condition, so named grants go along with "*". A profile holding only
    // "orders" loses it here too.
    return Change(
        db,
        std::string("DELETE FROM ") + kGrantTable + " WHERE profile = ?1 AND way = ?2",
        {name, DirectionName(way)}, &changes);
  }
  // The name itself is tried before "*": with only "*" held, revoking "orders" finds no row of its
  // own and gets the message about every table.
  if (granted.count(AsciiLower(table)) == 0) {
    if (granted.count(kEveryTable) > 0) {
      return Status::Failure(FailureKind::kSystem,
                             "Profile " + name + " may " + DirectionName(way) +
                                 " every table (*), not table " + table +
                                 " alone; nothing was changed. Revoke * and grant the "
                                 "tables it keeps.");
    }
    return Status::Failure(FailureKind::kSystem, "Profile " + name + " has no " + what +
                                                     " on table " + table +
                                                     "; nothing was changed.");
  }
  int changes = 0;
  // The table is bound as the caller spelled it; the column's NOCASE finds the row that the
  // lowered lookup found.
  return Change(db,
                std::string("DELETE FROM ") + kGrantTable +
                    " WHERE profile = ?1 AND way = ?2 AND table_name = ?3",
                {name, DirectionName(way), table}, &changes);
}

Status RevokeAll(sqlite3* db, const std::string& profile) {
  // Without this, preparing the delete would fail on a system with no grant table, and adding or
  // removing a profile, which runs this in its transaction, would fail too.
  if (!HasGrantTable(db)) return Status();
  int changes = 0;
  return Change(db, std::string("DELETE FROM ") + kGrantTable + " WHERE profile = ?1",
                {profile}, &changes);
}

Status ListGrants(sqlite3* db, std::vector<ProfileGrants>* profiles) {
  profiles->clear();
  // The LEFT JOIN keeps profiles without grants, as one row with a NULL way. Where there is no
  // grant table, a subquery with the same columns and no rows takes its place, so one query serves
  // both.
  std::string sql =
      std::string("SELECT p.profile, g.way, g.table_name FROM ") + kProfileTable +
      " p LEFT JOIN " +
      (HasGrantTable(db) ? std::string(kGrantTable)
                         : "(SELECT NULL AS profile, NULL AS way, NULL AS "
                           "table_name WHERE 0)") +
      " g ON g.profile = p.profile"
      " ORDER BY p.profile COLLATE NOCASE, g.way, g.table_name COLLATE NOCASE";
  Statement statement;
  Status status = PrepareBound(db, sql, {}, &statement);
  if (!status.ok()) return status;
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    std::string profile = ColumnText(statement.get(), 0);
    // The order puts a profile's rows together, so comparing with the last entry is enough. Rows
    // (Ann, download, a), (Ann, upload, b), (Bob, NULL, NULL) give Ann two grants and Bob an empty
    // list.
    if (profiles->empty() || profiles->back().profile != profile) {
      profiles->push_back(ProfileGrants{profile, {}});
    }
    // The grant table's way is NOT NULL, so a NULL here comes only from the join and means no
    // grant.
    if (sqlite3_column_type(statement.get(), 1) != SQLITE_NULL) {
      profiles->back().grants.emplace_back(ColumnText(statement.get(), 1),
                                           ColumnText(statement.get(), 2));
    }
  }
  if (result != SQLITE_DONE) return SqliteFailure(db, "The profiles cannot be read");
  return Status();
}

}  // namespace lspx
