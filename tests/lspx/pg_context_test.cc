#include "engine/pg_context.h"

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

}  // namespace
