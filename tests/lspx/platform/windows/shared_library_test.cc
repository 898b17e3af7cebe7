// libpq.dll is found beside the module that loads it, never in the current folder,
// where anyone who may write there could plant one.
#include "engine/platform/shared_library.h"

#include <gtest/gtest.h>

#include <string>

#include "windows_dir.h"

namespace {

// The folder of this test program, which the engine is linked into.
std::string ProgramFolder() {
  wchar_t name[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  std::wstring path(name, length);
  path = path.substr(0, path.find_last_of(L'\\'));
  return lspx::Utf8Of(path.data(), static_cast<int>(path.size()));
}

TEST(WindowsSharedLibrary, NamesHoldNoVersion) {
  EXPECT_EQ(lspx::SharedLibraryName("pq", 5), "libpq.dll");
}

TEST(WindowsSharedLibrary, LoadsBesideTheModuleAndNotFromTheCurrentFolder) {
  // A DLL of the build's (libcsv-3.dll, copied beside this program) under a name
  // that nothing else has, put in the current folder only, then beside the program.
  std::string source = ProgramFolder() + "\\libcsv-3.dll";
  const std::string name = "liblspx-planted-test.dll";
  WindowsDir current;
  ASSERT_TRUE(CopyFileW(Wide(source).c_str(), Wide(current.File(name)).c_str(), FALSE));
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(Wide(current.path()).c_str()));
  std::string error;
  void* planted = lspx::LoadSharedLibrary(name, &error);
  EXPECT_EQ(planted, nullptr);
  EXPECT_EQ(error.rfind(name + ": ", 0), 0u) << error;

  std::string beside = ProgramFolder() + "\\" + name;
  ASSERT_TRUE(CopyFileW(Wide(source).c_str(), Wide(beside).c_str(), FALSE));
  error.clear();
  void* loaded = lspx::LoadSharedLibrary(name, &error);
  SetCurrentDirectoryW(before);
  ASSERT_NE(loaded, nullptr) << error;
  EXPECT_NE(lspx::SharedLibrarySymbol(loaded, "csv_init"), nullptr);
  EXPECT_EQ(lspx::SharedLibrarySymbol(loaded, "no_such_function"), nullptr);
  FreeLibrary(static_cast<HMODULE>(loaded));
  DeleteFileW(Wide(beside).c_str());
}

}  // namespace
