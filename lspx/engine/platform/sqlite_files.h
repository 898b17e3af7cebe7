// The files SQLite makes beside a system's file while it writes to it: the rollback
// journal, the WAL and its index, a super-journal. They hold copies of the file's
// pages (password hashes, table rows), so they must be no easier to read than it.
#pragma once

namespace lspx {

// The name of the SQLite VFS to open a system's file with (sqlite3_open_v2's last
// argument), under which every such file is made with the system file's own
// permissions before anything is written to it. nullptr, SQLite's default, where
// that VFS does so already (SQLite's unix VFS gives them the file's mode). Where
// the VFS cannot be registered the name is still given, so that the open fails
// rather than making the files with the folder's permissions.
const char* SqliteFileSystem();

}  // namespace lspx
