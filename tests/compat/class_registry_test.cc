/*
 * Tests how a class identifier leads to a server library: ParseGuid reads the identifier,
 * SearchClassRegistry picks the registry file, and FindServerLibrary looks the class up in it.
 * File tests work in a temporary directory made for each test. The last test goes through
 * ClassRegistryPath, which depends on the process environment, and so restores the variable it
 * changes.
 */
#include "class_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

const GUID kTransfer = {
    0x6B1F2C41, 0x7D3A, 0x4E59, {0xA2, 0xC8, 0x19, 0xE0, 0x7B, 0x5D, 0x3F, 0x64}};

TEST(ParseGuid, AcceptsEitherCase) {
  GUID guid;
  ASSERT_TRUE(compat::ParseGuid("{6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F64}", &guid));
  EXPECT_TRUE(IsEqualGUID(guid, kTransfer));
  ASSERT_TRUE(compat::ParseGuid("{6b1f2c41-7d3a-4e59-a2c8-19e07b5d3f64}", &guid));
  EXPECT_TRUE(IsEqualGUID(guid, kTransfer));
}

TEST(ParseGuid, RejectsMalformed) {
  // Each entry breaks one rule: empty text, no braces, a digit too few, a digit too many, a wrong
  // separator, a non-hex digit, and no closing brace.
  const char* const bad[] = {
      "",
      "6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F64",
      "{6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F6}",
      "{6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F645}",
      "{6B1F2C41+7D3A-4E59-A2C8-19E07B5D3F64}",
      "{6B1F2C4G-7D3A-4E59-A2C8-19E07B5D3F64}",
      "{6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F64",
  };
  for (const char* text : bad) {
    GUID guid;
    EXPECT_FALSE(compat::ParseGuid(text, &guid)) << text;
  }
}

// Gives each test its own directory and a path for a registry file in it; the file exists only
// once a test writes it.
class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/trnbatch-registry-XXXXXX";
    directory_ = mkdtemp(name);
    path_ = directory_ + "/classes.reg";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    // Removes the directory only if it is empty, so a test that adds folders must delete them
    // itself.
    std::remove(directory_.c_str());
  }
  void Write(const std::string& text) { std::ofstream(path_) << text; }

  std::string directory_;
  std::string path_;
};

TEST_F(RegistryFile, FindsTheListedLibrarySkippingCommentsAndBlankLines) {
  // The commented line names the wanted class before the real entry does, so honouring it would
  // return the wrong library. The real entry also has lower-case digits, extra blanks and a
  // carriage return, none of which may reach the result.
  Write(
      "# the transfer library\n\n"
      "  {C3850E7B-4B16-4F2D-9E07-5A8D21F6B039} = /lib/other.so\n"
      "# {6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F64} = /lib/commented.so\n"
      "{6b1f2c41-7d3a-4e59-a2c8-19e07b5d3f64}  =  /lib/lspx.so  \r\n");
  std::string library;
  ASSERT_TRUE(compat::FindServerLibrary(path_, kTransfer, &library));
  EXPECT_EQ(library, "/lib/lspx.so");
}

TEST_F(RegistryFile, RelativeLibraryIsBesideTheRegistry) {
  Write("{6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F64} = lspx.so\n");
  std::string library;
  ASSERT_TRUE(compat::FindServerLibrary(path_, kTransfer, &library));
  EXPECT_EQ(library, directory_ + "/lspx.so");
}

TEST_F(RegistryFile, UnlistedClassOrMissingFileIsNotFound) {
  // The line without an identifier must be passed over without being taken for a match.
  Write("{C3850E7B-4B16-4F2D-9E07-5A8D21F6B039} = /lib/other.so\nnot a line\n");
  std::string library;
  EXPECT_FALSE(compat::FindServerLibrary(path_, kTransfer, &library));
  EXPECT_FALSE(
      compat::FindServerLibrary(directory_ + "/absent.reg", kTransfer, &library));
}

// The search order, on a fixture tree laid out as installed: bin/ with or without
// a classes.reg of its own, and lib/trnbatch/classes.reg.
TEST_F(RegistryFile, SearchOrder) {
  std::string bin = directory_ + "/bin";
  std::string other = directory_ + "/other";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  // An empty file is enough, since the search looks for the file's presence and not its entries.
  std::ofstream(other + "/classes.reg") << "";
  const std::string installed = "../lib/trnbatch/classes.reg";
  struct Case {
    const char* setting;
    std::string directory;
    std::string installed;
    std::string expected;
  } cases[] = {
      // The setting wins, even over a registry beside the executable, and even
      // when its file is missing.
      {"/etc/somewhere.reg", other, installed, "/etc/somewhere.reg"},
      {"/etc/somewhere.reg", bin, installed, "/etc/somewhere.reg"},
      // An empty setting counts as none.
      {"", other, installed, other + "/classes.reg"},
      {nullptr, other, installed, other + "/classes.reg"},
      // Nothing beside the executable: the installed registry, from its folder.
      {nullptr, bin, installed, bin + "/../lib/trnbatch/classes.reg"},
      {nullptr, bin, "/opt/trnbatch/classes.reg", "/opt/trnbatch/classes.reg"},
      // Without an installed place the search ends beside the executable.
      {nullptr, bin, "", bin + "/classes.reg"},
  };
  for (const Case& c : cases) {
    // Paths are compared as text, so the ".." must stay unresolved. The installed registry is
    // never created here, yet its path is still expected.
    EXPECT_EQ(compat::SearchClassRegistry(c.setting, c.directory, c.installed),
              c.expected)
        << (c.setting ? c.setting : "(unset)") << " " << c.directory << " "
        << c.installed;
  }
  // The file goes first, because rmdir refuses a folder that is not empty.
  std::remove((other + "/classes.reg").c_str());
  rmdir(other.c_str());
  rmdir(bin.c_str());
}

// The library an installed registry names relative to itself is found from the
// installed executable's folder, through the ".." of the search.
TEST_F(RegistryFile, InstalledRegistryNamesItsLibraryBesideItself) {
  std::string bin = directory_ + "/bin";
  std::string lib = directory_ + "/lib";
  // Both folders must exist for "bin/../lib" to resolve when the file is opened.
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(lib.c_str(), 0700), 0);
  std::ofstream(lib + "/classes.reg")
      << "{6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F64} = liblspx.so\n";
  std::string registry = compat::SearchClassRegistry(nullptr, bin, "../lib/classes.reg");
  std::string library;
  EXPECT_TRUE(compat::FindServerLibrary(registry, kTransfer, &library));
  // The library path is built on the registry's folder as the search spelled it, ".." included.
  EXPECT_EQ(library, bin + "/../lib/liblspx.so");
  std::remove((lib + "/classes.reg").c_str());
  rmdir(lib.c_str());
  rmdir(bin.c_str());
}

TEST(ClassRegistryPath, SettingWinsOverTheExecutableDirectory) {
  const char* saved = std::getenv("COM_CLASS_REGISTRY");
  // Copied, because setenv and unsetenv may invalidate the pointer getenv returned.
  std::string restore = saved ? saved : "";
  setenv("COM_CLASS_REGISTRY", "/etc/somewhere.reg", 1);
  EXPECT_EQ(compat::ClassRegistryPath(), "/etc/somewhere.reg");
  unsetenv("COM_CLASS_REGISTRY");
  // The test binary sits beside the build's classes.reg.
  std::string beside = compat::ClassRegistryPath();
  // Only the file name and the leading slash are checked, as the build directory varies.
  EXPECT_EQ(beside.substr(beside.rfind('/')), "/classes.reg");
  EXPECT_EQ(beside[0], '/');
  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (saved) setenv("COM_CLASS_REGISTRY", restore.c_str(), 1);
}

}  // namespace
