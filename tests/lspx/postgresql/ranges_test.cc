/*
 * Checks the decisions behind reading a table through several COPY statements at once, all of them
 * plain calculations that need no server. One part splits a key's range into statements that
 * together cover the table; others limit the number of readers by the server's free connection
 * slots and by the cores. The last tells whether a host name means this machine.
 */
#include "engine/postgresql/ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Cuts away the parts that all the statements share, after checking them, and returns the
// condition between them. It is empty when one statement reads the whole table.
std::string Where(const std::string& statement) {
  const std::string head = "COPY (SELECT a FROM t";
  const std::string tail = " ORDER BY \"k\") TO STDOUT";
  EXPECT_EQ(statement.substr(0, head.size()), head);
  EXPECT_EQ(statement.substr(statement.size() - tail.size()), tail);
  return statement.substr(head.size(), statement.size() - head.size() - tail.size());
}

TEST(PgRangeStatements, RangesMeetWithoutGapOrOverlapAndOpenAtTheEnds) {
  // For 1 to 100 in 4 ranges each takes 25 keys, so the bounds are 26, 51 and 76. The first range
  // has no lower bound and the last no upper one, so a key outside low and high is still read. A
  // count of 0 gives one statement without a condition, as a single key does.
  struct Case {
    int64_t low, high;
    size_t count;
    std::vector<std::string> where;
  } cases[] = {
      {1,
       100,
       4,
       {" WHERE \"k\" OPERATOR(pg_catalog.<) 26",
        " WHERE \"k\" OPERATOR(pg_catalog.>=) 26 AND \"k\" OPERATOR(pg_catalog.<) 51",
        " WHERE \"k\" OPERATOR(pg_catalog.>=) 51 AND \"k\" OPERATOR(pg_catalog.<) 76",
        " WHERE \"k\" OPERATOR(pg_catalog.>=) 76"}},
      // Fewer keys than ranges: one range a key.
      {-1,
       1,
       8,
       {" WHERE \"k\" OPERATOR(pg_catalog.<) 0",
        " WHERE \"k\" OPERATOR(pg_catalog.>=) 0 AND \"k\" OPERATOR(pg_catalog.<) 1",
        " WHERE \"k\" OPERATOR(pg_catalog.>=) 1"}},
      {5, 5, 4, {""}},
      {7, 9, 0, {""}},
      // The whole of bigint without overflow.
      {INT64_MIN,
       INT64_MAX,
       2,
       {" WHERE \"k\" OPERATOR(pg_catalog.<) 0",
        " WHERE \"k\" OPERATOR(pg_catalog.>=) 0"}},
      {INT64_MAX - 1,
       INT64_MAX,
       2,
       {" WHERE \"k\" OPERATOR(pg_catalog.<) 9223372036854775807",
        " WHERE \"k\" OPERATOR(pg_catalog.>=) 9223372036854775807"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> statements =
        lspx::PgRangeStatements("SELECT a FROM t", "\"k\"", c.low, c.high, c.count);
    std::vector<std::string> where;
    for (const std::string& statement : statements) where.push_back(Where(statement));
    EXPECT_EQ(where, c.where) << c.low << ".." << c.high;
  }
}

TEST(PgReadersWithRoom, LeaveTheSlotsThatOtherTransfersNeedToSignOn) {
  // The slots are the server's most, those reserved and those in use. With 60, 3 and 43 there are
  // 14 free; 12 are kept for others, so 2 readers fit. A lone reader is turned into none, and more
  // in use than there are slots must not wrap round to a large number.
  struct Case {
    lspx::PgSlots slots;
    size_t wanted, readers;
  } cases[] = {
      {{100, 3, 1}, 3, 3},  // room for all
      {{60, 3, 40}, 3, 3},  // 17 free, 12 kept
      {{60, 3, 43}, 3, 2},  // 14 free: two fit
      {{60, 3, 44}, 3, 0},  // one would fit: not worth it
      {{60, 3, 57}, 3, 0},  // full
      {{60, 3, 70}, 3, 0},  // more in use than slots (other roles' workers)
      {{60, 5, 40}, 3, 3},  // reserved_connections counted with the superuser's
      {{60, 8, 40}, 3, 0}, {{10, 3, 1}, 4, 2},  // a small server keeps 4
      {{0, 0, 0}, 3, 0},                        // the server could not tell
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::PgReadersWithRoom(c.slots, c.wanted), c.readers)
        << c.slots.most << " " << c.slots.reserved << " " << c.slots.in_use;
  }
}

}  // namespace

TEST(PgRangeReaders, NoneOnTheOneOrTwoCoresThatTheServerShares) {
  // The rows fit a quarter of the cores, held between 2 and 4 once there are three cores: 12 gives
  // 3, while 64 stays at 4.
  struct Case {
    size_t cores, readers;
  } cases[] = {
      {0, 0},  {1, 0},  {2, 0},  // one statement reads the table
      {3, 2},  {7, 2},  {8, 2},  {12, 3},
      {15, 3}, {16, 4}, {64, 4},  // no more than pay for their handing on
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::PgRangeReaders(c.cores), c.readers) << c.cores << " cores";
  }
}

TEST(PgHostOnThisMachine, SocketsAndLoopbackOnly) {
  // "1270.0.0.1" and "localhost.example" show that a matching beginning is not enough. A null host
  // is not local, though an empty one is.
  struct Case {
    const char* host;
    bool here;
  } cases[] = {
      {"/var/run/postgresql", true},
      {"@pg", true},
      {"", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"::1", true},
      {nullptr, false},
      {"db.example.org", false},
      {"10.0.0.5", false},
      {"1270.0.0.1", false},
      {"localhost.example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::PgHostOnThisMachine(c.host), c.here) << (c.host ? c.host : "null");
  }
}
