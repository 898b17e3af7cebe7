/*
 * Checks how the keys of a request's [System] section become libpq connection settings, and what
 * those settings then say about themselves. The first two tests send keys through Read, which
 * builds a request around them, and compare either the settings or the exact refusal. The other
 * three fill PgSettings by hand, so they test its methods without the reading step. Every test
 * walks a table of cases and builds new settings for each one, so no case depends on an earlier
 * one.
 */
#include "engine/postgresql/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// A request of `direction` whose [System] holds Database and `keys`, in that order
// from line 4; ReadPgSettings's status and, read or not, what it read.
lspx::Status Read(lspx::Direction direction, const Keys& keys,
                  lspx::PgSettings* settings) {
  lspx::Request request;
  request.path = "r.dtt";
  request.direction = direction;
  request.system_line = 3;
  request.system["database"] = {"sales", 4};
  int line = 5;
  for (const auto& [key, value] : keys) request.system[key] = {value, line++};
  return lspx::ReadPgSettings(request, settings);
}

// Lists are stored in a normal form: blanks around commas go and ports lose leading zeros, so
// "5433, 5434,05435" becomes "5433,5434,5435". Without a Port key the port is 5432. One port may
// serve several hosts, but a longer list must match the number of hosts.
TEST(ReadPgSettings, HostListsAndTheirPorts) {
  struct Case {
    Keys keys;
    std::string host, port, message;  // message: "" when read
  } cases[] = {
      {{{"host", "a.example.com, b.example.com ,/tmp"}},
       "a.example.com,b.example.com,/tmp",
       "5432",
       ""},
      {{{"host", "a,b"}, {"port", "5433"}}, "a,b", "5433", ""},
      {{{"host", "a,b,c"}, {"port", "5433, 5434,05435"}}, "a,b,c", "5433,5434,5435", ""},
      // libpq would take an empty item for its default socket, which no one named.
      {{{"host", "a,,b"}},
       "",
       "",
       "Request file r.dtt, line 5: Host is \"a,,b\"; it must name a host, an address "
       "or a socket directory in each item of the list, and item 2 is empty."},
      {{{"host", "a,"}},
       "",
       "",
       "Request file r.dtt, line 5: Host is \"a,\"; it must name a host, an address "
       "or a socket directory in each item of the list, and item 2 is empty."},
      {{{"host", "a,b,c"}, {"port", "5433,5434"}},
       "",
       "",
       "Request file r.dtt, line 6: Port gives 2 ports for the 3 hosts of Host; give "
       "one port for every host, or one for each host in the same order."},
      // Ports for hosts that the request does not name: libpq's one default host.
      {{{"port", "5433,5434"}},
       "",
       "",
       "Request file r.dtt, line 5: Port gives 2 ports for the 1 host of Host; give "
       "one port for every host, or one for each host in the same order."},
      {{{"host", "a,b"}, {"port", "5433,0"}},
       "",
       "",
       "Request file r.dtt, line 6: Port is \"5433,0\"; it must be numbers from 1 to "
       "65535, one for each host and separated by commas."},
      {{{"host", "a,b"}, {"port", "5433,"}},
       "",
       "",
       "Request file r.dtt, line 6: Port is \"5433,\"; it must be numbers from 1 to "
       "65535, one for each host and separated by commas."},
  };
  for (const Case& c : cases) {
    // A failure is labelled with the first key's value, so a case must hold at least one key.
    SCOPED_TRACE(c.keys[0].second);
    lspx::PgSettings settings;
    lspx::Status status = Read(lspx::Direction::kDownload, c.keys, &settings);
    EXPECT_EQ(status.message(), c.message);
    // After a refusal the settings are not compared; the empty host and port in those rows are
    // fillers, not expected results.
    if (!c.message.empty()) {
      EXPECT_EQ(status.kind(), lspx::FailureKind::kRequestFile);
      continue;
    }
    EXPECT_EQ(settings.host, c.host);
    EXPECT_EQ(settings.port, c.port);
  }
}

// The default depends on the direction: "any" for a download, "read-write" for an upload. Values
// match without regard to case and are stored in lower case, so "Prefer-Standby" gives
// "prefer-standby". An upload given STANDBY is refused, and the message shows the lower-case form,
// while an unknown word such as "master" is refused for a download too.
TEST(ReadPgSettings, TargetSessionAttrsByDirection) {
  struct Case {
    lspx::Direction direction;
    std::string given;    // "": no TargetSessionAttrs key
    std::string attrs;    // what libpq is to be given
    std::string message;  // "" when read
  } cases[] = {
      {lspx::Direction::kDownload, "", "any", ""},
      {lspx::Direction::kUpload, "", "read-write", ""},
      {lspx::Direction::kDownload, "Prefer-Standby", "prefer-standby", ""},
      {lspx::Direction::kDownload, "standby", "standby", ""},
      {lspx::Direction::kDownload, "read-only", "read-only", ""},
      {lspx::Direction::kDownload, "read-write", "read-write", ""},
      {lspx::Direction::kDownload, "primary", "primary", ""},
      {lspx::Direction::kUpload, "primary", "primary", ""},
      {lspx::Direction::kUpload, "any", "any", ""},
      {lspx::Direction::kUpload, "read-only", "",
       "Request file r.dtt, line 5: TargetSessionAttrs = read-only cannot serve an "
       "upload: a standby or a read-only session takes no rows. Leave it out for "
       "read-write, the upload's default."},
      {lspx::Direction::kUpload, "STANDBY", "",
       "Request file r.dtt, line 5: TargetSessionAttrs = standby cannot serve an "
       "upload: a standby or a read-only session takes no rows. Leave it out for "
       "read-write, the upload's default."},
      {lspx::Direction::kUpload, "prefer-standby", "",
       "Request file r.dtt, line 5: TargetSessionAttrs = prefer-standby cannot serve "
       "an upload: a standby or a read-only session takes no rows. Leave it out for "
       "read-write, the upload's default."},
      {lspx::Direction::kDownload, "master", "",
       "Request file r.dtt, line 5: TargetSessionAttrs is \"master\"; it must be any, "
       "read-write, read-only, primary, standby or prefer-standby."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Keys keys;
    if (!c.given.empty()) keys.emplace_back("targetsessionattrs", c.given);
    lspx::PgSettings settings;
    lspx::Status status = Read(c.direction, keys, &settings);
    EXPECT_EQ(status.message(), c.message);
    if (c.message.empty()) {
      EXPECT_EQ(settings.target_session_attrs, c.attrs);
    }
  }
}

// The choice between "port" and "ports" follows the port list, not the host list: a,b with 5433
// reads "port 5433", and with 5433,5434 it reads "ports 5433,5434".
TEST(PgSettings, WhereNamesAListAsTheRequestGivesIt) {
  struct Case {
    std::string host, port, where;
  } cases[] = {
      {"db.example.com", "5432",
       "PostgreSQL server db.example.com, port 5432, database sales"},
      {"", "5432", "PostgreSQL server (libpq's default host), port 5432, database sales"},
      {"a,b", "5433", "PostgreSQL server a,b, port 5433, database sales"},
      {"a,b", "5433,5434", "PostgreSQL server a,b, ports 5433,5434, database sales"},
  };
  for (const Case& c : cases) {
    lspx::PgSettings settings;
    settings.host = c.host;
    settings.port = c.port;
    settings.database = "sales";
    EXPECT_EQ(settings.Where(), c.where);
    // The expected answer is worked out from the case itself: a comma in host makes it a list, and
    // a single or empty host is none.
    EXPECT_EQ(settings.HostList(), c.host.find(',') != std::string::npos);
  }
}

// A single port is repeated for each host, so a,b,c with 5433 gives a:5433, b:5433 and c:5433. An
// empty host still yields one entry, with its host left empty, so a caller that loops over the
// result gets libpq's default host rather than nothing.
TEST(PgSettings, EachHostTakesItsOwnPortOrTheOneForAll) {
  struct Case {
    std::string host, port;
    std::vector<std::string> each;  // "host:port", in order
  } cases[] = {
      {"db", "5432", {"db:5432"}},
      {"a,b,c", "5433", {"a:5433", "b:5433", "c:5433"}},
      {"a,/run/pg", "5433,5434", {"a:5433", "/run/pg:5434"}},
      {"", "5432", {":5432"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    lspx::PgSettings settings;
    settings.host = c.host;
    settings.port = c.port;
    settings.database = "sales";
    // Set to something other than empty so that the loop can tell whether the settings that are
    // not split reach every entry.
    settings.target_session_attrs = "standby";
    std::vector<std::string> each;
    for (const lspx::PgSettings& one : settings.EachHost()) {
      each.push_back(one.host + ":" + one.port);
      EXPECT_EQ(one.database, "sales");
      EXPECT_EQ(one.target_session_attrs, "standby");
    }
    // Comparing whole vectors also checks the number of entries and their order.
    EXPECT_EQ(each, c.each);
  }
}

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
