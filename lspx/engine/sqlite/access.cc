#include "engine/sqlite/access.h"

#include <sqlite3.h>

#include "engine/sqlite/statement.h"

namespace lspx {

namespace {

const char* const kReading[] = {"table_info",    "table_xinfo", "index_list",
                                "index_info",    "index_xinfo", "foreign_key_list",
                                "collation_list"};

// Table-valued functions built into SQLite that work on their arguments only.
bool IsDataFunctionTable(const std::string& name) {
  return name == "json_each" || name == "json_tree";
}

// Functions that reveal the process (fts3_tokenizer() gives a pointer, and with an
// argument more would install one) or load code.
bool IsRefusedFunction(const char* name) {
  return name != nullptr && (sqlite3_stricmp(name, "fts3_tokenizer") == 0 ||
                             sqlite3_stricmp(name, "load_extension") == 0);
}

bool IsSchemaTable(const std::string& name) {
  return name == "sqlite_master" || name == "sqlite_schema" ||
         name == "sqlite_temp_master" || name == "sqlite_temp_schema";
}

}  // namespace

const char kReadingPragmas[] =
    "table_info, table_xinfo, index_list, index_info, index_xinfo, foreign_key_list and "
    "collation_list";

bool IsReadingPragma(const char* name) {
  if (name == nullptr) return false;
  for (const char* reading : kReading) {
    if (sqlite3_stricmp(name, reading) == 0) return true;
  }
  return false;
}

const Catalog::Object* Catalog::Find(const std::string& name) const {
  auto found = objects.find(AsciiLower(name));
  return found != objects.end() ? &found->second : nullptr;
}

namespace {

// The object that a row of sqlite_schema (type, name, tbl_name, sql) describes.
Catalog::Object ObjectOf(sqlite3_stmt* row) {
  std::string type = ColumnText(row, 0);
  Catalog::Object object;
  object.name = ColumnText(row, 1);
  if (type == "index") {
    object.kind = Catalog::kIndex;
    object.owner = AsciiLower(ColumnText(row, 2));
  } else if (type == "view") {
    object.kind = Catalog::kView;
  } else if (type == "trigger") {
    object.kind = Catalog::kTrigger;
  } else if (AsciiLower(ColumnText(row, 3)).rfind("create virtual table", 0) == 0) {
    object.kind = Catalog::kVirtual;
  }
  return object;
}

// Adds the object of a row of sqlite_schema, and what its SQL tells of the rows an
// insert may keep or remove.
void AddObject(sqlite3_stmt* row, Catalog* catalog) {
  Catalog::Object object = ObjectOf(row);
  catalog->objects[AsciiLower(object.name)] = object;
  std::string sql = AsciiLower(ColumnText(row, 3));
  if (sql.find("fail") != std::string::npos ||
      sql.find("rollback") != std::string::npos) {
    catalog->resolves_by_fail_or_rollback = true;
  }
  if (sql.find("replace") != std::string::npos ||
      (object.kind == Catalog::kTrigger && sql.find("delete") != std::string::npos)) {
    catalog->may_remove_rows.insert(AsciiLower(ColumnText(row, 2)));
  }
}

// Marks the tables that SQLite itself knows to be a virtual table's storage, each
// with its virtual table. A module that this SQLite lacks makes the list fail; its
// tables then stay plain tables, which defensive mode still keeps from being written.
void FindShadowTables(sqlite3* db, Catalog* catalog) {
  Statement list;
  if (!Prepare(db,
               "SELECT name FROM pragma_table_list WHERE schema = 'main' AND "
               "type = 'shadow'",
               &list)
           .ok()) {
    return;
  }
  while (sqlite3_step(list.get()) == SQLITE_ROW) {
    std::string name = AsciiLower(ColumnText(list.get(), 0));
    Catalog::Object& object = catalog->objects[name];
    object.kind = Catalog::kShadow;
    // Its virtual table: the longest one whose name and "_" begin the shadow's.
    for (const auto& [owner, candidate] : catalog->objects) {
      if (candidate.kind == Catalog::kVirtual && name.rfind(owner + "_", 0) == 0 &&
          owner.size() > object.owner.size()) {
        object.owner = owner;
      }
    }
  }
}

}  // namespace

Status LoadCatalog(sqlite3* db, Catalog* catalog, int* sqlite_result) {
  catalog->objects.clear();
  Statement schema;
  Status status =
      Prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema", &schema);
  if (!status.ok()) {
    *sqlite_result = sqlite3_errcode(db);
    return status;
  }
  while ((*sqlite_result = sqlite3_step(schema.get())) == SQLITE_ROW) {
    AddObject(schema.get(), catalog);
  }
  if (*sqlite_result != SQLITE_DONE)
    return Status::Failure(FailureKind::kSystem, sqlite3_errmsg(db));
  *sqlite_result = SQLITE_OK;
  FindShadowTables(db, catalog);
  return Status();
}

void Access::Install(sqlite3* db) { sqlite3_set_authorizer(db, Callback, this); }

int Access::Callback(void* self, int action, const char* first, const char* second,
                     const char* /*database*/, const char* via) {
  return static_cast<Access*>(self)->Decide(action, first, second, via);
}

int Access::Refuse(Reason reason, const std::string& what) {
  // The first refusal is the one the statement failed for.
  if (reason_ == kNone) {
    reason_ = reason;
    refused_ = what;
  }
  return SQLITE_DENY;
}

int Access::Decide(int action, const char* first, const char* second, const char* via) {
  // SQLite's bookkeeping when a table-valued function is first used on a connection:
  // it updates the schema table's row of the function's table, found by its rowid.
  // Only that reading of the rowid, right after the update, passes: a statement's own
  // (SELECT rowid FROM sqlite_schema) would count the schema's objects.
  bool after_schema_update = schema_update_;
  schema_update_ = false;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ:
      if (after_schema_update && first != nullptr && IsSchemaTable(AsciiLower(first)) &&
          second != nullptr && sqlite3_stricmp(second, "ROWID") == 0) {
        return SQLITE_OK;
      }
      return MayRead(first != nullptr ? first : "", via) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      return IsRefusedFunction(second) ? Refuse(kFunction, second) : SQLITE_OK;
    case SQLITE_PRAGMA:
      return MayUsePragma(first, second) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_DELETE:
      return MayWrite(first != nullptr ? first : "")
                 ? SQLITE_OK
                 : Refuse(kWrites, first ? first : "");
    case SQLITE_UPDATE:
      // The bookkeeping above; the statements of a transfer never update (and a
      // query that would is refused as one that writes before it runs).
      if (first != nullptr && sqlite3_stricmp(first, "sqlite_master") == 0) {
        schema_update_ = true;
        return SQLITE_OK;
      }
      return Refuse(kWrites, first ? first : "");
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return !writable_.empty() ? SQLITE_OK : Refuse(kWrites, "");
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return Refuse(kAttaches, first != nullptr ? first : "");
    default:
      // Schema changes and the like: not for a transfer.
      return Refuse(kWrites, "");
  }
}

bool Access::MayRead(const std::string& table, const char* /*via*/) {
  std::string name = AsciiLower(table);
  if (IsProtectedTable(name)) return Refuse(kProtected, table), false;
  if (internal_) return true;
  const Catalog::Object* object = catalog_->Find(name);
  if (!writable_.empty()) {
    // An upload runs only the library's statements: what they read is the upload's
    // table, its virtual table's storage, or what the system's own rules read (its
    // triggers, and its foreign keys' other tables).
    return true;
  }
  if (object == nullptr) {
    // Not a table of the system: a function's table. Those on their arguments only,
    // and the table-valued pragmas (whose pragma is checked on its own), may be read.
    if (IsDataFunctionTable(name) ||
        (name.rfind("pragma_", 0) == 0 && IsReadingPragma(name.c_str() + 7))) {
      return true;
    }
    return Refuse(kHidden, table), false;
  }
  if (grants_.Allows(Direction::kDownload, name)) return true;
  // A virtual table reads its own storage.
  if (object->kind == Catalog::kShadow && !object->owner.empty() &&
      grants_.Allows(Direction::kDownload, object->owner)) {
    return true;
  }
  return Refuse(kNotGranted, table), false;
}

bool Access::MayWrite(const std::string& table) {
  if (writable_.empty()) return false;
  std::string name = AsciiLower(table);
  if (name == writable_) return true;
  // A virtual table writes its own storage.
  const Catalog::Object* object = catalog_->Find(name);
  return object != nullptr && object->kind == Catalog::kShadow &&
         object->owner == writable_;
}

bool Access::MayUsePragma(const char* pragma, const char* argument) {
  // An FTS5 table reads the count of the file's commits for itself, at every use; the
  // count shows no data.
  if (pragma != nullptr && sqlite3_stricmp(pragma, "data_version") == 0 &&
      argument == nullptr) {
    return true;
  }
  if (!IsReadingPragma(pragma))
    return Refuse(kPragma, pragma != nullptr ? pragma : ""), false;
  if (argument == nullptr || internal_) return true;
  std::string name = AsciiLower(argument);
  bool index = false;
  if (sqlite3_stricmp(pragma, "index_info") == 0 ||
      sqlite3_stricmp(pragma, "index_xinfo") == 0) {
    const Catalog::Object* object = catalog_->Find(name);
    // No such index describes nothing; one that is names its table.
    if (object == nullptr || object->kind != Catalog::kIndex) return true;
    name = object->owner;
    index = true;
  }
  if (IsProtectedTable(name)) return Refuse(kProtected, argument), false;
  if (catalog_->Find(name) == nullptr || grants_.Allows(Direction::kDownload, name))
    return true;
  return Refuse(index ? kIndexNotGranted : kNotGranted, argument), false;
}

}  // namespace lspx
