// The Windows half of a download's whole-file replace, in a real folder: the new file
// beside the target takes its place only on Commit, and every other way out leaves
// the old file and nothing beside it.
#include "engine/platform/file_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/platform/output_file.h"
#include "windows_dir.h"

namespace {

// Drives lspx::OutputFile against real folders and checks, after each way a download can end, the
// target's contents and the names left in the folder. A run goes from Create through Append and
// perhaps Flush to Commit, or to destruction without one. The cases cover targets that exist or
// not, names past MAX_PATH, a target held open elsewhere, read-only files, folders, a device, and
// a process ended by Ctrl+C. These two texts tell the old file from the new one throughout.
const char kOld[] = "old contents\r\n";
const char kNew[] = "new contents\r\n";

// A folder name that makes the target's full name pass MAX_PATH.
std::string DeepFolder(const WindowsDir& dir) {
  std::string folder = dir.path();
  for (int i = 0; i < 3; ++i) {
    // Three levels of 100 letters and a separator add 303 characters, which passes the 260 of
    // MAX_PATH whatever the length of the starting folder.
    folder += "\\" + std::string(100, static_cast<char>('a' + i));
    CreateDirectoryW(Wide("\\\\?\\" + folder).c_str(), nullptr);
  }
  return folder;
}

// Returns up to 256 bytes, plenty for the short texts used here, or "(none)" if the file cannot be
// opened, so that absence can be compared like contents.
std::string ReadLong(const std::string& path) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(none)";
  char buffer[256];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return std::string(buffer, got);
}

// The full message a refused write must give; tests compare against it whole where the cause is
// known exactly.
std::string Written(const std::string& target, const lspx::SystemError& error) {
  return "PC file " + target + " cannot be written: " + error.words() +
         "; the file was left as it was.";
}

TEST(WindowsFileSystem, CommitPutsTheNewFileInPlaceAndLeavesNothingBeside) {
  struct Case {
    const char* name;
    bool exists;
    bool deep;  // past MAX_PATH, through \\?\ names
  } cases[] = {
      {"over a file", true, false},
      {"where there is none", false, false},
      {"over a file past MAX_PATH", true, true},
      {"where there is none past MAX_PATH", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsDir dir;
    std::string folder = c.deep ? DeepFolder(dir) : dir.path();
    std::string target = folder + "\\out.csv";
    // Guards the case itself: a deep name that turned out short, or a plain one that turned out
    // long, would test the wrong path.
    ASSERT_EQ(target.size() > MAX_PATH, c.deep);
    if (c.exists) {
      HANDLE file = CreateFileW(Wide(target).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      // One less than the array's size, to leave out the terminating zero.
      WriteFile(file, kOld, sizeof kOld - 1, &written, nullptr);
      CloseHandle(file);
    }
    std::unique_ptr<lspx::OutputFile> out;
    lspx::Status status = lspx::OutputFile::Create(target, &out);
    ASSERT_TRUE(status.ok()) << status.message();
    out->Append(kNew);
    ASSERT_TRUE(out->Flush(true).ok());
    // Until the commit the old file is whole, and the new one lies beside it.
    EXPECT_EQ(ReadLong(target), c.exists ? kOld : "(none)");
    status = out->Commit();
    ASSERT_TRUE(status.ok()) << status.message();
    // Destroyed before the folder is looked at, so that anything the destructor does to the
    // committed file would show below.
    out.reset();
    EXPECT_EQ(ReadLong(target), kNew);
    // The part of folder below the test's own directory. It is empty for a plain case and starts
    // with a backslash for a deep one, which substr(1) takes off before Names gets it.
    std::string relative = folder.substr(dir.path().size());
    EXPECT_EQ(dir.Names(relative.empty() ? "" : relative.substr(1)),
              std::vector<std::string>{"out.csv"});
  }
}

TEST(WindowsFileSystem, AFailureLeavesTheOldFileAndNothingBeside) {
  // The download ends without a commit: a data error, a failure of the system, a
  // later write failing.
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "over a file" : "where there is none");
    WindowsDir dir;
    if (exists) dir.Write("out.csv", kOld);
    std::unique_ptr<lspx::OutputFile> out;
    ASSERT_TRUE(lspx::OutputFile::Create(dir.File("out.csv"), &out).ok());
    // 3 MiB are written out before the download is given up, so there is a partly written file to
    // clean away.
    out->Append(std::string(3 << 20, 'x'));
    ASSERT_TRUE(out->Flush(false).ok());
    // Shows that the new file really exists at this point; otherwise its absence after the reset
    // would prove nothing.
    EXPECT_EQ(dir.Names().size(), exists ? 2u : 1u);  // the new file beside it
    // Destruction without a Commit is the way out under test: it must remove the new file and
    // leave the target alone.
    out.reset();
    EXPECT_EQ(dir.Read("out.csv"), exists ? kOld : "(none)");
    EXPECT_EQ(dir.Names(),
              exists ? std::vector<std::string>{"out.csv"} : std::vector<std::string>{});
  }
}

TEST(WindowsFileSystem, ATargetHeldWithoutSharingFailsNamingItAndIsKept) {
  // Another program holds the target open and shares neither writing nor deleting:
  // before the download starts, or while it writes.
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "held before the download" : "held while it writes");
    WindowsDir dir;
    std::string target = dir.Write("out.csv", kOld);
    HANDLE held = INVALID_HANDLE_VALUE;
    // Opens the target sharing only reading, so an attempt to write, delete or replace it meets a
    // sharing violation until the handle is closed. The ASSERT inside leaves only this lambda, not
    // the test.
    auto hold = [&] {
      held = CreateFileW(Wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    };
    std::unique_ptr<lspx::OutputFile> out;
    if (before) {
      hold();
      lspx::Status status = lspx::OutputFile::Create(target, &out);
      // Held beforehand, the target is refused by Create already, before a download has produced
      // data.
      EXPECT_EQ(status.message(),
                Written(target, lspx::WindowsError(ERROR_SHARING_VIOLATION)));
    } else {
      ASSERT_TRUE(lspx::OutputFile::Create(target, &out).ok());
      out->Append(kNew);
      hold();
      lspx::Status status = out->Commit();
      EXPECT_FALSE(status.ok());
      // rfind with position 0 matches only at the start. Here just the beginning and end of the
      // message are fixed, and the system's words between them are left open.
      EXPECT_EQ(status.message().rfind("PC file " + target + " cannot be written: ", 0),
                0u)
          << status.message();
      EXPECT_NE(status.message().find("; the file was left as it was."),
                std::string::npos);
      out.reset();
    }
    CloseHandle(held);
    EXPECT_EQ(dir.Read("out.csv"), kOld);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.csv"});
  }
}

// Both targets are refused at Create, with no output object made. For the read-only file the
// reason is in Windows' own words for access denied, while the folder gets the fixed text "Is a
// directory".
TEST(WindowsFileSystem, RefusesAReadOnlyFileAndAFolder) {
  WindowsDir dir;
  std::string read_only = dir.Write("read-only.csv", kOld);
  ASSERT_TRUE(SetFileAttributesW(Wide(read_only).c_str(), FILE_ATTRIBUTE_READONLY));
  CreateDirectoryW(Wide(dir.File("folder")).c_str(), nullptr);
  struct Case {
    std::string target;
    std::string words;
  } cases[] = {
      {read_only, lspx::WindowsWords(ERROR_ACCESS_DENIED)},
      {dir.File("folder"), "Is a directory"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<lspx::OutputFile> out;
    lspx::Status status = lspx::OutputFile::Create(c.target, &out);
    EXPECT_EQ(status.message(), Written(c.target, lspx::SystemError(c.words)));
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(dir.Read("read-only.csv"), kOld);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder", "read-only.csv"}));
}

// NUL cannot be replaced by a file beside it, so the bytes go straight to it and streamed() says
// so; Commit still succeeds.
TEST(WindowsFileSystem, ADeviceIsWrittenInPlace) {
  std::unique_ptr<lspx::OutputFile> out;
  ASSERT_TRUE(lspx::OutputFile::Create("NUL", &out).ok());
  out->Append(kNew);
  EXPECT_TRUE(out->Commit().ok());
  EXPECT_TRUE(out->streamed());
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The program beside this one that a Ctrl+C ends while it writes a download.
std::wstring InterruptedDownload() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  // Keeps the last backslash, hence the + 1, and puts the other program's name after it.
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"interrupted_download.exe";
}

TEST(WindowsFileSystem, ACtrlCEndingTheProcessLeavesTheOldFileAndNothingBeside) {
  WindowsDir dir;
  std::string target = dir.Write("out.csv", kOld);
  // Both names are quoted, as either may hold spaces. The string is not const because
  // CreateProcessW may write into the command line it is given.
  std::wstring command = L"\"" + InterruptedDownload() + L"\" \"" + Wide(target) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  // The child sleeps 10 seconds after sending its Ctrl+C and then exits with 3. Waiting 30 lets a
  // child that survived report that status instead of running into this timeout.
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Ended by the Ctrl+C, through the system's handler: Wine's exits with 0.
  EXPECT_TRUE(status == static_cast<DWORD>(STATUS_CONTROL_C_EXIT) ||
              (UnderWine() && status == 0))
      << status;
  // The child had already flushed new bytes, and no destructor ran in it, so a clean folder means
  // the new file went away by other means.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(dir.Read("out.csv"), kOld);
}

}  // namespace
