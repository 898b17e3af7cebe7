/*
 * Checks the owner of a prepared SQLite statement and the function that fills it, on an in-memory
 * database. The tests ask the connection itself which statements are open, and closing it in
 * teardown fails if one is left, so ownership is judged by SQLite and not by the wrapper's word.
 */
#include "engine/sqlite/statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <utility>

namespace {

using lspx::Statement;
using lspx::Status;

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  // sqlite3_close refuses a connection with a statement left unfinalized.
  void TearDown() override { EXPECT_EQ(sqlite3_close(db_), SQLITE_OK); }

  // The statements the connection holds that are not finalized.
  int Unfinalized() const {
    // Given null, sqlite3_next_stmt returns the connection's first statement; given a statement,
    // the one after it, until null ends the walk.
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s != nullptr;
         s = sqlite3_next_stmt(db_, s))
      ++count;
    return count;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(StatementTest, HoldsThePreparedStatementUntilItGoes) {
  {
    Statement statement;
    Status status = lspx::Prepare(db_, "SELECT 42", &statement);
    ASSERT_TRUE(status.ok()) << status.message();
    ASSERT_NE(statement.get(), nullptr);
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement.get(), 0), 42);
    EXPECT_EQ(Unfinalized(), 1);
  }
  EXPECT_EQ(Unfinalized(), 0);
}

// A failure leaves nothing held, the statement held before included, and its message
// is SQLite's own, which callers word into theirs.
TEST_F(StatementTest, AFailureHoldsNoneAndGivesSqlitesMessage) {
  Statement statement;
  ASSERT_TRUE(lspx::Prepare(db_, "SELECT 1", &statement).ok());
  Status status = lspx::Prepare(db_, "SELECT x FROM missing", &statement);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.kind(), lspx::FailureKind::kSystem);
  EXPECT_EQ(status.message(), "no such table: missing");
  EXPECT_EQ(statement.get(), nullptr);
  EXPECT_EQ(Unfinalized(), 0);
  // The error has to stay on the connection after Prepare returns: SqliteFailure is handed only
  // the connection and its opening words.
  EXPECT_EQ(sqlite3_errcode(db_), SQLITE_ERROR);
  EXPECT_EQ(lspx::SqliteFailure(db_, "The table cannot be read").message(),
            "The table cannot be read: no such table: missing.");
}

TEST_F(StatementTest, PreparesTheFirstStatementAndTellsWhereTheRestBegins) {
  struct Case {
    const char* sql;
    bool holds;
    const char* tail;
  } cases[] = {
      {"SELECT 1; SELECT 2", true, " SELECT 2"},
      {"SELECT 1", true, ""},
      {"  -- only a comment\n", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Statement statement;
    // Starting from null, the check below shows that Prepare sets the tail even for text that
    // holds no statement.
    const char* tail = nullptr;
    ASSERT_TRUE(lspx::Prepare(db_, c.sql, &statement, &tail).ok());
    EXPECT_EQ(statement.get() != nullptr, c.holds);
    ASSERT_NE(tail, nullptr);
    EXPECT_STREQ(tail, c.tail);
  }
}

TEST_F(StatementTest, OwnershipMovesAndIsGivenUp) {
  Statement first;
  ASSERT_TRUE(lspx::Prepare(db_, "SELECT 1", &first).ok());
  sqlite3_stmt* held = first.get();
  Statement second(std::move(first));
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), held);
  Statement third;
  ASSERT_TRUE(lspx::Prepare(db_, "SELECT 2", &third).ok());
  third = std::move(second);  // finalizes SELECT 2
  EXPECT_EQ(third.get(), held);
  // Two statements were prepared, so a count of 1 shows that the move assignment finalized the one
  // it replaced.
  EXPECT_EQ(Unfinalized(), 1);
  sqlite3_stmt* released = third.release();
  EXPECT_EQ(third.get(), nullptr);
  EXPECT_EQ(Unfinalized(), 1);  // released, not finalized
  // After release the test owns the statement; left open, it would make the close in TearDown
  // fail.
  EXPECT_EQ(sqlite3_finalize(released), SQLITE_OK);
}

}  // namespace
