#include "engine/base/advice.h"

#include <gtest/gtest.h>

namespace {

// Each word is given to the shell as it is, and only words that need it are quoted.
TEST(ShellWordTest, QuotesWhatTheShellWouldTakeApart) {
  struct Case {
    const char* word;
    const char* shown;
  } cases[] = {
      {"orders", "orders"},
      {"/data/demo-2.db", "/data/demo-2.db"},
      {"CLERK@east,x=1:y%z+", "CLERK@east,x=1:y%z+"},
      {"Grüße", "Grüße"},
      {"customers ; all of them", "'customers ; all of them'"},
      {"*", "'*'"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"a`b`", "'a`b`'"},
      {"two\twords", "'two\twords'"},
      {"x#y", "'x#y'"},
      {"a\\b", "'a\\b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(lspx::ShellWord(c.word), c.shown) << c.word;
}

TEST(FindNearestNameTest, TheNameMostLikelyMeant) {
  const std::vector<std::string> names = {"customers", "Orders", "order_lines",
                                          "t",         "prices", "price_list"};
  struct Case {
    const char* wanted;
    const char* nearest;  // "": none
    bool before_note;
  } cases[] = {
      {"custmers", "customers", false},   // a character left out
      {"cusotmers", "customers", false},  // two swapped
      {"CUSTOMER", "customers", false},   // case does not count
      {"orders2", "Orders", false},
      {"price", "prices", false},  // the first of the nearest
      {"prices_list", "price_list", false},
      {"customers ; all of them", "customers", true},
      {"Orders # the open ones", "Orders", true},
      {"order_lines\tand more", "order_lines", true},
      {"u", "", false},  // one of one character is not close
      {"invoices", "", false},
      {"custom", "customers", false},  // three edits of nine: a third
      {"cust", "", false},             // five of nine
      {"customers;", "customers", true},
  };
  for (const Case& c : cases) {
    lspx::NearestName nearest = lspx::FindNearestName(c.wanted, names);
    EXPECT_EQ(nearest.name, c.nearest) << c.wanted;
    EXPECT_EQ(nearest.before_note, c.before_note) << c.wanted;
  }
  EXPECT_EQ(lspx::FindNearestName("orders", {}).name, "");
}

}  // namespace
