/*
 * Exercises creation of COM objects through a registry file that maps class ids to library paths.
 * The fixture writes such a file for each test and points COM_CLASS_REGISTRY at it, and the tests
 * then go through CoInitialize, CoCreateInstance and CoUninitialize. Each successful CoInitialize,
 * S_FALSE included, has to be paired with a CoUninitialize, or the thread would stay initialised
 * for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "component/lspx.h"

namespace {

// A class registry of the test's own, named by COM_CLASS_REGISTRY.
class ComRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char name[] = "/tmp/trnbatch-com-XXXXXX";
    directory_ = mkdtemp(name);
    registry_ = directory_ + "/classes.reg";
    std::ofstream(registry_) << LSPX_DATABASE_TRANSFER_CLSID " = " SCRIPTED_LIBRARY "\n"
                             << LSPX_PRODUCT_INFO_CLSID " = /nonexistent/lspx.so\n"
                             << "{11111111-2222-3333-4444-555555555555} = " COMPAT_LIBRARY
                                "\n";
    const char* saved = std::getenv("COM_CLASS_REGISTRY");
    // Copied at once, because setenv may invalidate the pointer getenv returned. An unset variable
    // is kept as "", which TearDown turns back into unset.
    saved_ = saved ? saved : "";
    setenv("COM_CLASS_REGISTRY", registry_.c_str(), 1);
  }
  void TearDown() override {
    // The file goes first, since remove deletes a directory only when it is empty.
    std::remove(registry_.c_str());
    std::remove(directory_.c_str());
    if (saved_.empty()) {
      unsetenv("COM_CLASS_REGISTRY");
    } else {
      setenv("COM_CLASS_REGISTRY", saved_.c_str(), 1);
    }
  }

  HRESULT Create(REFCLSID clsid, void** object, DWORD context = CLSCTX_INPROC_SERVER) {
    *object = reinterpret_cast<void*>(1);  // must be overwritten
    return CoCreateInstance(clsid, nullptr, context, IID_IUnknown, object);
  }

  std::string directory_;
  std::string registry_;
  std::string saved_;
};

// Matches the registry line that names COMPAT_LIBRARY, a library from which creation is expected
// to fail with CO_E_ERRORINDLL.
const CLSID kWithoutEntry = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const CLSID kUnlisted = {
    0x99999999, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

TEST_F(ComRuntime, CreationBeforeInitialisationFails) {
  void* object;
  EXPECT_EQ(Create(CLSID_DatabaseTransfer, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
}

// Two initialisations need two uninitialisations. After the first, the unlisted class still gives
// REGDB_E_CLASSNOTREG, which shows that the call got past the initialisation check.
TEST_F(ComRuntime, InitialisationCountsPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  void* object;
  EXPECT_EQ(Create(kUnlisted, &object), REGDB_E_CLASSNOTREG);  // still initialised
  CoUninitialize();
  EXPECT_EQ(Create(kUnlisted, &object), CO_E_NOTINITIALIZED);
}

TEST_F(ComRuntime, FailureStatusesAreThePlatformsAndClearTheObject) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // 0x8007007E is Win32 error 126, module not found, as an HRESULT: the class is listed but its
  // library path does not exist.
  struct Case {
    const CLSID* clsid;
    DWORD context;
    HRESULT status;
  } cases[] = {
      {&kUnlisted, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {&CLSID_ProductInfo, CLSCTX_INPROC_SERVER, static_cast<HRESULT>(0x8007007E)},
      {&kWithoutEntry, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {&CLSID_DatabaseTransfer, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    void* object;
    EXPECT_EQ(Create(*c.clsid, &object, c.context), c.status);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(CoCreateInstance(kUnlisted, nullptr, 7, IID_IUnknown, nullptr), E_POINTER);
  CoUninitialize();
}

TEST_F(ComRuntime, RegistryFileThatCannotBeReadMeansNotRegistered) {
  setenv("COM_CLASS_REGISTRY", "/nonexistent/classes.reg", 1);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* object;
  EXPECT_EQ(Create(CLSID_DatabaseTransfer, &object), REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

TEST_F(ComRuntime, CreatesAnObjectOfTheRegisteredLibrary) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  DatabaseTransfer* transfer = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DatabaseTransfer, nullptr, 7, IID_DatabaseTransfer,
                             reinterpret_cast<void**>(&transfer)),
            S_OK);
  ASSERT_NE(transfer, nullptr);
  lspxErrors* errors = nullptr;
  EXPECT_EQ(transfer->get_Errors(&errors), S_OK);
  ASSERT_NE(errors, nullptr);
  // Starts at -1 so that the 0 checked below must have been written by get_Count.
  LONG count = -1;
  EXPECT_EQ(errors->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // A count of 0 here, with transfer still alive, shows that the caller held the sole reference to
  // the errors object.
  EXPECT_EQ(errors->Release(), 0u);
  EXPECT_EQ(transfer->Release(), 0u);
  CoUninitialize();
}

}  // namespace
