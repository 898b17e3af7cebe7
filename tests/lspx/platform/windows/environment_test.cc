// The variables libpq would read are gone for the C runtime and the process alike,
// whatever their case, as Windows finds names regardless of it.
#include "engine/platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

namespace {

TEST(WindowsEnvironment, RemovesThePrefixRegardlessOfCase) {
  _putenv_s("PGHOST", "elsewhere");
  _putenv_s("pgservice", "other");
  _putenv_s("XPGHOST", "stays");
  _putenv_s("PATHLIKE", "stays");
  lspx::RemoveEnvironmentVariables("PG");
  for (const char* name : {"PGHOST", "pgservice", "PGSERVICE"}) {
    EXPECT_EQ(getenv(name), nullptr) << name;
    EXPECT_EQ(GetEnvironmentVariableA(name, nullptr, 0), 0u) << name;
  }
  for (const char* name : {"XPGHOST", "PATHLIKE"}) {
    ASSERT_NE(getenv(name), nullptr) << name;
    EXPECT_STREQ(getenv(name), "stays");
  }
  _putenv_s("XPGHOST", "");
  _putenv_s("PATHLIKE", "");
}

}  // namespace
