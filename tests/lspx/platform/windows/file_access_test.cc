// The system file only its creator may read, and the checks of who else may.
#include "engine/platform/file_access.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "windows_dir.h"

namespace {

// The trustees the file's DACL allows, as SID strings, and whether it is protected.
struct Dacl {
  // Stays false both when the security data cannot be read and when the file has no DACL at all,
  // which would let everyone in.
  bool found = false;
  // From SE_DACL_PROTECTED, which keeps entries of the parent folder from being inherited.
  bool is_protected = false;
  // In the order of the entries in the DACL; the check on Windows compares that order too.
  std::vector<std::string> allowed;
  std::string owner;
};

// Gives a SID in its "S-1-..." form, or "?" when it cannot be converted, so that a comparison
// fails with something to see. The system allocates the text, so it is copied and then released
// with LocalFree.
std::string SidText(PSID sid) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string copy = text;
  LocalFree(text);
  return copy;
}

// Reads owner and DACL in one call. Both pointers lead into the descriptor, so everything wanted
// is copied out as text before the descriptor is freed, and they are not freed themselves.
Dacl DaclOf(const std::string& path) {
  Dacl dacl;
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &acl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return dacl;
  }
  dacl.found = acl != nullptr;
  dacl.owner = SidText(owner);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  dacl.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) continue;
    // Only plain allow entries are listed; deny entries and other kinds are passed over, and the
    // cast below fits this type alone.
    if (static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // The SID lies inside the entry itself, starting at SidStart, so the address of that field is
    // the SID.
    dacl.allowed.push_back(SidText(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart));
  }
  LocalFree(descriptor);
  return dacl;
}

// The TOKEN_USER and the SID it points to both lie in storage, which is why the SID is turned into
// text before the function returns. 256 bytes are enough, as a SID takes at most 68.
std::string ProcessUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<unsigned char> storage(256);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, storage.data(), 256, &size);
  CloseHandle(token);
  return SidText(reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid);
}

// Wine keeps no DACL of a file: it gives one made from the file's Unix mode.
bool UnderWine() {
  // Wine's ntdll exports wine_get_version, which that of Windows does not have.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsFileAccess, APrivateFileAllowsItsOwnerSystemAndAdministratorsOnly) {
  WindowsDir dir;
  // Starts as the opposite of what is expected, so the check below proves that the call sets it.
  bool exists = true;
  lspx::SystemError error = lspx::CreatePrivateFile(dir.File("system.db"), &exists);
  ASSERT_FALSE(error.failed()) << error.words();
  EXPECT_FALSE(exists);
  EXPECT_EQ(dir.Read("system.db"), "");
  EXPECT_FALSE(lspx::OthersMayRead(dir.File("system.db")));
  Dacl dacl = DaclOf(dir.File("system.db"));
  ASSERT_TRUE(dacl.found);
  EXPECT_EQ(dacl.owner, ProcessUserSid());
  if (UnderWine()) {
    // What Wine shows of the mode it made: the owner's, and SYSTEM's, no one else's.
    std::vector<std::string> allowed = dacl.allowed;
    // Sorted because the order of Wine's entries is not what is tested. SYSTEM, "S-1-5-18", comes
    // before an ordinary user's "S-1-5-21-..." in text order, which the expected list relies on.
    std::sort(allowed.begin(), allowed.end());
    EXPECT_EQ(allowed, (std::vector<std::string>{"S-1-5-18", ProcessUserSid()}));
    GTEST_SKIP() << "Wine keeps no DACL of a file, only a Unix mode: that it is "
                    "protected and names Administrators shows on Windows only";
  }
  EXPECT_TRUE(dacl.is_protected);  // nothing inherited from the folder
  // The user, SYSTEM (S-1-5-18) and the Administrators group (S-1-5-32-544), in this order and
  // with nothing after them.
  EXPECT_EQ(dacl.allowed,
            (std::vector<std::string>{ProcessUserSid(), "S-1-5-18", "S-1-5-32-544"}));
}

// Two failures that the caller must be able to tell apart: a file already there sets exists and
// keeps its contents, while a missing folder clears it. The second call gets the true left by the
// first, so it must write the flag even when it fails.
TEST(WindowsFileAccess, APrivateFileIsNeverMadeOverAnother) {
  WindowsDir dir;
  dir.Write("system.db", "data");
  bool exists = false;
  lspx::SystemError error = lspx::CreatePrivateFile(dir.File("system.db"), &exists);
  EXPECT_TRUE(error.failed());
  EXPECT_TRUE(exists);
  EXPECT_EQ(dir.Read("system.db"), "data");
  error = lspx::CreatePrivateFile(dir.File("missing\\system.db"), &exists);
  EXPECT_TRUE(error.failed());
  EXPECT_FALSE(exists);
  // Neither failed call may leave a file of its own behind.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"system.db"});
}

TEST(WindowsFileAccess, OthersMayReadAFileEveryoneIsAllowed) {
  WindowsDir dir;
  bool exists = false;
  ASSERT_FALSE(lspx::CreatePrivateFile(dir.File("shared.db"), &exists).failed());
  // Everyone (S-1-1-0) given read access, as a careless copy or share would.
  PSID everyone = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-1-0", &everyone));
  // Describes one entry to add. With TRUSTEE_IS_SID the name field carries the SID pointer instead
  // of a string, hence the cast.
  EXPLICIT_ACCESS_W grant = {};
  grant.grfAccessPermissions = GENERIC_READ;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  grant.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL old_acl = nullptr, new_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring path = Wide(dir.File("shared.db"));
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &old_acl, nullptr, &descriptor),
            ERROR_SUCCESS);
  // Merges the grant into a copy of the present entries, so the file keeps those it was created
  // with and gains Everyone. The old list lies inside descriptor, which therefore must live until
  // here.
  ASSERT_EQ(SetEntriesInAclW(1, &grant, old_acl, &new_acl), ERROR_SUCCESS);
  ASSERT_EQ(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, new_acl, nullptr),
            ERROR_SUCCESS);
  LocalFree(new_acl);
  LocalFree(descriptor);
  LocalFree(everyone);
  // The entry for Everyone is enough for a yes. A file that does not exist gives no, not an error.
  EXPECT_TRUE(lspx::OthersMayRead(dir.File("shared.db")));
  EXPECT_FALSE(lspx::OthersMayRead(dir.File("missing.db")));
}

TEST(WindowsFileAccess, AReadOnlyFileMayNotBeWritten) {
  WindowsDir dir;
  dir.Write("system.db", "data");
  ASSERT_TRUE(
      SetFileAttributesW(Wide(dir.File("system.db")).c_str(), FILE_ATTRIBUTE_READONLY));
  // The second argument asks about writing. An empty answer means no permission is found missing,
  // so the same read-only file passes for reading and is refused for writing.
  EXPECT_EQ(lspx::MissingPermission(dir.File("system.db"), false), "");
  EXPECT_EQ(lspx::MissingPermission(dir.File("system.db"), true),
            "this user may not write the file");
  // A missing file is not a matter of permission, so the answer is empty here as well.
  EXPECT_EQ(lspx::MissingPermission(dir.File("missing.db"), true), "");
}

}  // namespace
