#include "engine/postgresql/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PgSettings, LocalOnlyWhenEveryHostIsASocketOrALoopbackAddress) {
  struct Case {
    std::string host;
    bool local;
  } cases[] = {
      {"", true},  // libpq's default: its socket directory
      {"/var/run/postgresql", true},
      {"@abstract", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"/tmp,localhost,127.0.0.1", true},
      {"db.example.com", false},
      {"10.0.0.7", false},
      {"::ffff:10.0.0.7", false},
      {"localhost.example.com", false},
      // Names are not looked up, nor addresses in other forms read.
      {"127.1", false},
      {"/tmp,db.example.com", false},
      {"localhost,", true},  // an empty item is libpq's default host
  };
  for (const Case& c : cases) {
    lspx::PgSettings settings;
    settings.host = c.host;
    EXPECT_EQ(settings.Local(), c.local) << c.host;
  }
}

}  // namespace
