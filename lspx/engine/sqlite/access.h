// What the statements of a signed-on profile may reach on a SQLite system. SQLite's
// authorizer asks at every table read, write, pragma and function call while a
// statement is prepared; the answer comes from the profile's grants and the
// system's catalog, both read at sign-on.
#pragma once

#include <map>
#include <set>
#include <string>

#include "engine/base/ascii.h"
#include "engine/base/status.h"
#include "engine/sqlite/grants.h"

struct sqlite3;

namespace lspx {

// The objects of the system's main schema, by ASCII lower-case name.
struct Catalog {
  enum Kind { kTable, kView, kVirtual, kShadow, kIndex, kTrigger };
  struct Object {
    Kind kind = kTable;
    std::string name;   // as the schema holds it
    std::string owner;  // a shadow table's virtual table, an index's table (lower case)
  };
  std::map<std::string, Object> objects;
  // Whether any object's SQL has the word FAIL or ROLLBACK: a conflict resolution
  // or a trigger's RAISE that may keep part of a refused statement or end the
  // transaction (read as text, so a false alarm is possible, a miss is not).
  bool resolves_by_fail_or_rollback = false;
  // The tables (lower case) whose own SQL has the word REPLACE, or one of whose
  // triggers has REPLACE or DELETE: an insert into them may remove other rows.
  std::set<std::string> may_remove_rows;

  const Object* Find(const std::string& name) const;
};

// Reads the catalog. This is the first read of the file, so it is where SQLite
// undoes a transaction that a killed process left, and where a busy, foreign or
// damaged file shows: the result code is in *sqlite_result (SQLITE_OK on success).
// On failure *catalog holds the objects read before it, and the status has SQLite's
// message.
Status LoadCatalog(sqlite3* db, Catalog* catalog, int* sqlite_result);

class Access {
 public:
  // Why the last statement was refused.
  enum Reason {
    kNone,
    kWrites,
    kAttaches,
    kPragma,
    kProtected,
    kNotGranted,
    kIndexNotGranted,  // an index whose table was not granted
    kFunction,
    kHidden
  };

  // `catalog` stays the caller's, and must outlive this.
  Access(const Catalog* catalog, Grants grants)
      : catalog_(catalog), grants_(std::move(grants)) {}

  // From here on every statement on `db` is checked, for as long as this lives.
  void Install(sqlite3* db);
  // The upload's table: the only one its statements may write.
  void SetWritable(const std::string& table) { writable_ = AsciiLower(table); }
  bool Allows(Direction way, const std::string& table) const {
    return grants_.Allows(way, table);
  }

  Reason reason() const { return reason_; }
  const std::string& refused() const {
    return refused_;
  }  // the table, index, pragma or function
  void Clear() { reason_ = kNone, refused_.clear(); }

  // While one lives, the library's own reading of a table's description passes.
  class Internal {
   public:
    explicit Internal(Access* access) : access_(access) { access_->internal_ = true; }
    ~Internal() { access_->internal_ = false; }
    Internal(const Internal&) = delete;
    Internal& operator=(const Internal&) = delete;

   private:
    Access* access_;
  };

 private:
  static int Callback(void* self, int action, const char* first, const char* second,
                      const char* database, const char* via);
  int Decide(int action, const char* first, const char* second, const char* via);
  bool MayRead(const std::string& table, const char* via);
  bool MayWrite(const std::string& table);
  bool MayUsePragma(const char* pragma, const char* argument);
  int Refuse(Reason reason, const std::string& what);

  const Catalog* catalog_;
  Grants grants_;
  std::string writable_;
  bool internal_ = false;
  bool schema_update_ = false;  // the last action was SQLite's update of its schema
  Reason reason_ = kNone;
  std::string refused_;
};

// Pragmas that describe tables; a download's query may use these and no other.
bool IsReadingPragma(const char* name);
extern const char kReadingPragmas[];  // their names, for messages

}  // namespace lspx
