/*
 * Checks the INI parser and its lookups on short in-memory texts, plus loading from a path that
 * cannot be opened and from none.
 */
#include "scenario.h"

#include <gtest/gtest.h>

namespace {

using scripted::Scenario;

// The text mixes CRLF and LF endings and starts with a byte order mark, which would otherwise hide
// the first section header.
TEST(Scenario, ValuesRunToTheEndOfTheLine) {
  Scenario scenario = Scenario::Parse(
      "\xEF\xBB\xBF[DatabaseTransfer]\r\n"
      "; a comment\n"
      "# another\n"
      "Description =  Bad key; see line 3 # not a comment = still value  \r\n"
      "Source=\n"
      "  Error1 = two\\r\\nlines\\tand \\\\ tab\n"
      "Error2 = \\s padded \\s\n"
      "Error3 = \\q kept\n");
  EXPECT_EQ(scenario.Text("databasetransfer", "DESCRIPTION"),
            "Bad key; see line 3 # not a comment = still value");
  // A key with nothing after its = is present with empty text, unlike Status below, which is
  // absent.
  EXPECT_EQ(scenario.Text("DatabaseTransfer", "Source"), "");
  EXPECT_EQ(scenario.Text("DatabaseTransfer", "Error1"), "two\r\nlines\tand \\ tab");
  // Each side has two blanks: one from \s and the literal one beside it, which trimming cannot
  // reach.
  EXPECT_EQ(scenario.Text("DatabaseTransfer", "Error2"), "  padded  ");
  EXPECT_EQ(scenario.Text("DatabaseTransfer", "Error3"), "\\q kept");
  EXPECT_EQ(scenario.Text("DatabaseTransfer", "Status"), std::nullopt);
  EXPECT_EQ(scenario.Text("Results", "Error1"), std::nullopt);
}

TEST(Scenario, SectionsMergeAndTheLastValueWins) {
  Scenario scenario = Scenario::Parse(
      "[Results]\nRowsTransferred = 1\n[ProductInfo]\nVersion = 5\n"
      "[results]\nrowstransferred = 2\n");
  // The default of -1 is not a value in the text, so it shows which lookups found no key.
  EXPECT_EQ(scenario.Integer("Results", "RowsTransferred", -1), 2);
  EXPECT_EQ(scenario.Integer("ProductInfo", "Version", -1), 5);
  EXPECT_EQ(scenario.Integer("ProductInfo", "Release", -1), -1);
}

TEST(Scenario, StatusesAreSignedDecimalOrHex) {
  Scenario scenario = Scenario::Parse(
      "[S]\nA = -2147467259\nB = 0x80004005\nC = 1\nD = 0X7fffffff\nE = nonsense\n");
  EXPECT_EQ(scenario.Status("S", "A"), static_cast<HRESULT>(0x80004005));
  EXPECT_EQ(scenario.Status("S", "B"), static_cast<HRESULT>(0x80004005));
  EXPECT_EQ(scenario.Status("S", "C"), 1);
  EXPECT_EQ(scenario.Status("S", "D"), 0x7FFFFFFF);
  EXPECT_EQ(scenario.Status("S", "E"), 0);
  EXPECT_EQ(scenario.Status("S", "Absent"), 0);
}

TEST(Scenario, CountsOnlyKeysNumberedAfterThePrefix) {
  Scenario scenario = Scenario::Parse(
      "[Results]\nDataError1 = 1,2,3\nDataError12 = 1,2,3\nDataErrorCount = 9\n"
      "DataErrorItemFailAt = 2\nDataErrorsStatus = 0\nDataError = x\nDataError2b = x\n");
  // DataError1 and DataError12 count; the bare prefix, the 2b suffix and the names that go on with
  // letters do not.
  EXPECT_EQ(scenario.CountNumbered("results", "DataError"), 2);
  EXPECT_EQ(scenario.CountNumbered("Results", "Error"), 0);
  EXPECT_EQ(scenario.CountNumbered("Absent", "DataError"), 0);
}

TEST(Scenario, UnreadableFileIsEmpty) {
  Scenario scenario = Scenario::Load("/nonexistent/scenario.ini");
  EXPECT_EQ(scenario.Text("DatabaseTransfer", "Status"), std::nullopt);
  EXPECT_EQ(Scenario::Load(nullptr).Text("Log", "Path"), std::nullopt);
}

}  // namespace
