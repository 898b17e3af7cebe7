/*
 * Checks the list of keywords and values meant for libpq, without connecting to a server. A helper
 * fills the settings, asks for the list and turns it into a map, failing the test on an empty
 * value or a repeated key, so every test here also checks those two rules. The tests then look
 * keys up by name, with a fixed marker standing for a key that was left out.
 */
#include "engine/postgresql/connect.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Parameters = std::map<std::string, std::string>;

Parameters Given(const std::string& host, const std::string& authentication,
                 bool holds_authentication, const std::string& port = "5432",
                 const std::string& attrs = "any") {
  lspx::PgSettings settings;
  settings.host = host;
  settings.port = port;
  settings.target_session_attrs = attrs;
  settings.database = "sales";
  settings.authentication = authentication;
  Parameters given;
  for (const auto& [key, value] :
       lspx::PgConnectParameters(settings, "CLERK", "secret", holds_authentication)) {
    // This also binds the case with an empty host below: the host must then be left out of the
    // list, not passed as an empty string.
    EXPECT_FALSE(value.empty()) << key << ": libpq would take it from its environment";
    EXPECT_TRUE(given.emplace(key, value).second) << key << " given twice";
  }
  return given;
}

std::string Value(const Parameters& given, const std::string& key) {
  auto found = given.find(key);
  return found == given.end() ? "(not given)" : found->second;
}

TEST(PgConnectParameters, HoldTheServerToTheAllowedWaysOfCheckingThePassword) {
  struct Case {
    std::string host, authentication;
    bool holds;
    std::string require_auth, channel_binding;
  } cases[] = {
      // A libpq with require_auth is given the list, wherever the server is.
      {"db.example.com", "scram-sha-256", true, "scram-sha-256", "(not given)"},
      {"/run/postgresql", "md5,scram-sha-256", true, "md5,scram-sha-256", "(not given)"},
      // Without it, channel binding keeps SCRAM alone for another machine.
      {"db.example.com", "scram-sha-256", false, "(not given)", "require"},
      {"10.0.0.7,127.0.0.1", "scram-sha-256", false, "(not given)", "require"},
      {"127.1", "scram-sha-256", false, "(not given)", "require"},
      // Other ways allowed on purpose, and this machine's own server, bind nothing.
      {"db.example.com", "scram-sha-256,password", false, "(not given)", "(not given)"},
      {"127.0.0.1", "scram-sha-256", false, "(not given)", "(not given)"},
      {"localhost,::1,/tmp", "scram-sha-256", false, "(not given)", "(not given)"},
      {"", "scram-sha-256", false, "(not given)", "(not given)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.authentication);
    Parameters given = Given(c.host, c.authentication, c.holds);
    EXPECT_EQ(Value(given, "require_auth"), c.require_auth);
    EXPECT_EQ(Value(given, "channel_binding"), c.channel_binding);
  }
}

TEST(PgConnectParameters, FindAServerThatIsGoneWithinAMinute) {
  Parameters given = Given("db.example.com", "scram-sha-256", false);
  EXPECT_EQ(Value(given, "keepalives"), "1");
  // A silent server is noticed after the idle time and then all the unanswered probes, so the sum
  // is what must stay under 60 seconds. A missing key fails too, since stoi throws on the marker.
  int idle = std::stoi(Value(given, "keepalives_idle"));
  int probes = std::stoi(Value(given, "keepalives_interval")) *
               std::stoi(Value(given, "keepalives_count"));
  EXPECT_LT(idle + probes, 60);
  // This setting is in milliseconds, unlike the keepalive ones, which are in seconds.
  EXPECT_LT(std::stoi(Value(given, "tcp_user_timeout")), 60000);
}

TEST(PgConnectParameters, NameNoPasswordFileAndTheRequestsOwnValues) {
  Parameters given = Given("/tmp", "scram-sha-256", false);
  EXPECT_EQ(Value(given, "passfile"), "/dev/null");
  EXPECT_EQ(Value(given, "password"), "secret");
  EXPECT_EQ(Value(given, "user"), "CLERK");
  EXPECT_EQ(Value(given, "dbname"), "sales");
  EXPECT_EQ(Value(given, "host"), "/tmp");
  EXPECT_EQ(Value(given, "port"), "5432");
  EXPECT_EQ(Value(given, "service"), "(not given)");
}

TEST(PgConnectParameters, GiveAHostListWithItsPortsAndTargetSessionAttrs) {
  // Always given: PGTARGETSESSIONATTRS would choose for an upload otherwise.
  Parameters given = Given("/tmp", "scram-sha-256", false);
  EXPECT_EQ(Value(given, "target_session_attrs"), "any");
  // libpq pairs hosts and ports by position, /a with 5433 and /b with 5434, so both lists must
  // pass through whole and in order.
  given = Given("/a,/b", "scram-sha-256", false, "5433,5434", "read-write");
  EXPECT_EQ(Value(given, "host"), "/a,/b");
  EXPECT_EQ(Value(given, "port"), "5433,5434");
  EXPECT_EQ(Value(given, "target_session_attrs"), "read-write");
}

}  // namespace
