// SQLite's Windows VFS makes a journal, WAL or index with the security its folder
// passes on, however private the database file is. This VFS wraps it: it makes each
// such file first, empty, with the database file's own DACL (protected where that
// one is), and then lets SQLite's VFS open it. Its other methods are SQLite's own,
// given a copy of that VFS's fields.
#include "engine/platform/sqlite_files.h"

#include <aclapi.h>
#include <sqlite3.h>

#include <string>

#include "engine/platform/windows/win32.h"

namespace lspx {

namespace {

constexpr char kName[] = "lspx-win32";

// The files SQLite opens by name beside a database. Temporary files it opens
// without a name, in the user's temporary folder, and deletes on closing.
constexpr int kSideFiles =
    SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;

sqlite3_vfs* base_vfs = nullptr;

// The database file that the side file `name`, as SQLite gives it to xOpen, belongs
// to; empty when it cannot be told.
std::string DatabaseOf(const char* name, int flags) {
  if ((flags & SQLITE_OPEN_SUPER_JOURNAL) != 0) {
    // SQLite names it after the main database: "<database>-mj" and 9 characters.
    std::string super = name;
    size_t suffix = super.rfind("-mj");
    return suffix == std::string::npos ? "" : super.substr(0, suffix);
  }
  const char* database = sqlite3_filename_database(name);
  return database != nullptr ? database : "";
}

// How often the file is tried, as SQLite's own open is tried.
constexpr DWORD kTries = 10;

// Makes `side` a new, empty file with the DACL of `database`, and *made true. When
// `side` is there already it leaves it alone, *made false. SQLITE_CANTOPEN when the
// DACL cannot be read or the file cannot be made.
int MakeLike(const std::string& database, const std::string& side, bool* made) {
  *made = false;
  std::wstring wide_database, wide_side;
  if (!WidePath(database, &wide_database) || !WidePath(side, &wide_side))
    return SQLITE_CANTOPEN;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR held = nullptr;
  if (GetNamedSecurityInfoW(wide_database.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &held) != ERROR_SUCCESS) {
    return SQLITE_CANTOPEN;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  SECURITY_DESCRIPTOR descriptor;
  bool described =
      GetSecurityDescriptorControl(held, &control, &revision) &&
      InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) &&
      SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED,
                                   control & SE_DACL_PROTECTED);
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  if (described) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // Made with it, so that it never has a wider one, not even for a moment. Tried
    // again a while, as SQLite's own open is, where a journal just deleted is still
    // held open by another program (a virus scanner) and cannot be made anew yet.
    for (DWORD tries = 0; handle == INVALID_HANDLE_VALUE && tries < kTries; ++tries) {
      if (tries > 0) Sleep(25 * tries);
      handle = CreateFileW(wide_side.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      error = GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    }
  }
  LocalFree(held);
  if (!described) return SQLITE_CANTOPEN;
  if (handle == INVALID_HANDLE_VALUE)
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? SQLITE_OK
                                                                       : SQLITE_CANTOPEN;
  CloseHandle(handle);
  *made = true;
  return SQLITE_OK;
}

void RemoveMade(const std::string& path) {
  std::wstring wide;
  if (WidePath(path, &wide)) DeleteFileW(wide.c_str());
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if (name == nullptr || (flags & kSideFiles) == 0 || (flags & SQLITE_OPEN_CREATE) == 0)
    return base_vfs->xOpen(base_vfs, name, file, flags, out_flags);
  file->pMethods = nullptr;  // what SQLite looks for after a failed open
  std::string database = DatabaseOf(name, flags);
  if (database.empty()) return SQLITE_CANTOPEN;
  // SQLite opens a WAL's index itself, past xOpen, as soon as it has the WAL.
  std::string index = database + "-shm";
  bool made_index = false, made_side = false;
  int result = SQLITE_OK;
  if ((flags & SQLITE_OPEN_WAL) != 0) result = MakeLike(database, index, &made_index);
  if (result == SQLITE_OK) result = MakeLike(database, name, &made_side);
  if (result == SQLITE_OK) {
    // One made here was made exclusively already.
    int open_flags = made_side ? flags & ~SQLITE_OPEN_EXCLUSIVE : flags;
    result = base_vfs->xOpen(base_vfs, name, file, open_flags, out_flags);
  }
  if (result != SQLITE_OK) {
    if (made_side) RemoveMade(name);
    if (made_index) RemoveMade(index);
  }
  return result;
}

bool Register() {
  base_vfs = sqlite3_vfs_find(nullptr);
  if (base_vfs == nullptr) return false;
  static sqlite3_vfs vfs = *base_vfs;
  vfs.zName = kName;
  vfs.xOpen = Open;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
}

}  // namespace

const char* SqliteFileSystem() {
  static bool registered = Register();
  (void)registered;  // unregistered, the name makes the open fail: see the header
  return kName;
}

}  // namespace lspx
