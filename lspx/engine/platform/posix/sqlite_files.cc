// SQLite's unix VFS gives a journal, WAL or index the mode (and, for root, the
// owner) of the database file it belongs to: nothing to add.
#include "engine/platform/sqlite_files.h"

namespace lspx {

const char* SqliteFileSystem() { return nullptr; }

}  // namespace lspx
