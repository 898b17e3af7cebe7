#include "engine/postgresql/context.h"

#include <gtest/gtest.h>

namespace {

TEST(PgCopyLine, IsTheLineOfTheCopysOwnContextForItsTable) {
  struct Case {
    const char* context;
    const char* relation;
    int64_t line;
  } cases[] = {
      {"COPY orders, line 3, column id: \"x\"", "orders", 3},
      {"COPY orders, line 12", "orders", 12},
      // A name that holds what the context's own words hold.
      {"COPY orders, line 2, line 5, column amount", "orders, line 2", 5},
      // A trigger's statement, innermost, may hold any text, line breaks included.
      {"SQL statement \"SELECT 1 /* step 1, line 3 */\"\nPL/pgSQL function step() line 2 "
       "at PERFORM\nCOPY orders, line 4",
       "orders", 4},
      {"SQL statement \"SELECT 1 /* step 1\nCOPY orders, line 2 */\"\nPL/pgSQL function "
       "step() line 2 at PERFORM\nCOPY orders, line 4",
       "orders", 4},
      // Another table's COPY, or none: no line.
      {"COPY order, line 4", "orders", 0},
      {"COPY orders_old, line 4", "orders", 0},
      {"PL/pgSQL function step() line 2 at RAISE", "orders", 0},
      {"COPY orders, line x", "orders", 0},
      {"", "orders", 0},
      {nullptr, "orders", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::PgCopyLine(c.context, c.relation), c.line)
        << (c.context != nullptr ? c.context : "(none)");
  }
}

TEST(PgMessageAlone, KeepsTheWordsWithoutTheStatementOrItsCaret) {
  struct Case {
    const char* message;
    const char* alone;
  } cases[] = {
      {"ERROR:  column \"x\" does not exist\nLINE 1: COPY (SELECT \"x\" FROM ONLY "
       "\"public\".\"t\") TO STDOUT\n                     ^\n",
       "column \"x\" does not exist\n"},
      {"ERROR:  operator is not unique: oid = regclass\nLINE 1: ...WHERE c.oid = x\n"
       "                                             ^\nHINT:  Could not choose a best "
       "candidate operator.\n",
       "operator is not unique: oid = regclass\n"},
      {"ERROR:  division by zero\nCONTEXT:  SQL function \"bad\" statement 1\nQUERY:  "
       "SELECT 1/0\n",
       "division by zero\n"},
      // libpq's own words, over lines of their own.
      {"server closed the connection unexpectedly\n\tThis probably means the server "
       "terminated abnormally\n",
       "server closed the connection unexpectedly\n\tThis probably means the server "
       "terminated abnormally\n"},
      {"FATAL:  terminating connection due to administrator command\nserver closed the "
       "connection unexpectedly\n",
       "terminating connection due to administrator command\nserver closed the "
       "connection unexpectedly\n"},
      // A line of the words that happens to start so is kept; only a caret follows LINE.
      {"LINE 1 has no colon\n  ^\n", "LINE 1 has no colon\n  ^\n"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lspx::PgMessageAlone(c.message), c.alone)
        << (c.message != nullptr ? c.message : "(none)");
  }
}

}  // namespace
