// Permissions through the file's security: what this user may do with a file is
// what opening it for that is granted, and who else may read it is in its DACL.
#include "engine/platform/file_access.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "engine/platform/windows/win32.h"

namespace lspx {

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Whether `path` opens for `access`; *denied when the reason was the permission.
bool Opens(const std::string& path, DWORD access, bool folder, bool* denied) {
  *denied = false;
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  HANDLE handle = CreateFileW(
      wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *denied = GetLastError() == ERROR_ACCESS_DENIED;
    return false;
  }
  CloseHandle(handle);
  return true;
}

// The SID of the user this process runs as, in *sid's storage.
bool ProcessUser(std::vector<unsigned char>* storage, PSID* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  storage->resize(size);
  bool ok = size > 0 &&
            GetTokenInformation(token, TokenUser, storage->data(), size, &size) != 0;
  CloseHandle(token);
  if (ok) *sid = reinterpret_cast<TOKEN_USER*>(storage->data())->User.Sid;
  return ok;
}

bool WellKnown(WELL_KNOWN_SID_TYPE type, std::vector<unsigned char>* storage) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  storage->resize(size);
  return CreateWellKnownSid(type, nullptr, storage->data(), &size) != 0;
}

}  // namespace

std::string MissingPermission(const std::string& path, bool write) {
  // Folders on the way are not checked: Windows lets every user pass through
  // folders it may not list (the right to bypass traverse checking).
  std::wstring wide;
  if (!WidePath(path, &wide) ||
      GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
    return "";  // not a matter of permission
  bool denied = false;
  if (!Opens(path, GENERIC_READ, false, &denied) && denied)
    return "this user may not read the file";
  if (!write) return "";
  // The attribute first: Wine running as root would open a read-only file to write.
  if ((GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY) != 0)
    return "this user may not write the file";
  if (!Opens(path, GENERIC_WRITE, false, &denied) && denied)
    return "this user may not write the file";
  std::string folder = FolderOf(path);
  if (!Opens(folder, FILE_ADD_FILE | FILE_DELETE_CHILD, true, &denied) && denied)
    return "this user may not write its folder " + folder +
           ", where SQLite keeps the files of a transaction beside it";
  return "";
}

SystemError CreatePrivateFile(const std::string& path, bool* exists) {
  *exists = false;
  std::wstring wide;
  if (!WidePath(path, &wide)) return WindowsError(GetLastError());
  std::vector<unsigned char> user_storage, system_storage, admins_storage;
  PSID user = nullptr;
  if (!ProcessUser(&user_storage, &user) ||
      !WellKnown(WinLocalSystemSid, &system_storage) ||
      !WellKnown(WinBuiltinAdministratorsSid, &admins_storage)) {
    return WindowsError(GetLastError());
  }
  PSID sids[] = {user, system_storage.data(), admins_storage.data()};
  EXPLICIT_ACCESS_W grants[3] = {};
  for (int i = 0; i < 3; ++i) {
    grants[i].grfAccessPermissions = GENERIC_ALL;
    grants[i].grfAccessMode = SET_ACCESS;
    grants[i].grfInheritance = NO_INHERITANCE;
    grants[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grants[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    grants[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  DWORD result = SetEntriesInAclW(3, grants, nullptr, &acl);
  if (result != ERROR_SUCCESS) return WindowsError(result);
  SECURITY_DESCRIPTOR descriptor;
  // Protected: nothing the folder passes on to its files is added.
  bool described =
      InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorOwner(&descriptor, user, FALSE) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
      SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  if (!described) {
    DWORD error = GetLastError();
    LocalFree(acl);
    return WindowsError(error);
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  // Made with it, so that it never has a wider one.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = GetLastError();
  LocalFree(acl);
  if (handle == INVALID_HANDLE_VALUE) {
    *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return WindowsError(error);
  }
  CloseHandle(handle);
  return SystemError();
}

bool OthersMayRead(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<unsigned char> system_storage, admins_storage;
  bool known = WellKnown(WinLocalSystemSid, &system_storage) &&
               WellKnown(WinBuiltinAdministratorsSid, &admins_storage);
  // No DACL at all lets everyone in.
  bool others = known && dacl == nullptr;
  constexpr ACCESS_MASK kReading =
      FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;
  for (DWORD i = 0; known && dacl != nullptr && i < dacl->AceCount && !others; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    ACE_HEADER* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kReading) == 0) continue;
    PSID sid = &allowed->SidStart;
    if ((owner != nullptr && EqualSid(sid, owner)) ||
        EqualSid(sid, system_storage.data()) || EqualSid(sid, admins_storage.data())) {
      continue;
    }
    others = true;
  }
  LocalFree(descriptor);
  return others;
}

}  // namespace lspx
