/*
 * Checks that CSV and tab-separated files are split into the right records and fields. Records
 * opens a file, reads it to its end or to the first failure, and flattens each record into one
 * string for easy comparison. The tests write a small or large input to a temporary directory,
 * call it and then look at the status before the records.
 */
#include "engine/record_reader.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

// The records of a file as text: fields joined by '|', NULL shown as <null>.
std::vector<std::string> Records(const std::string& path, lspx::FileFormat format,
                                 lspx::Status* status) {
  std::unique_ptr<lspx::RecordReader> reader;
  *status = lspx::OpenRecordReader(path, format, &reader);
  std::vector<std::string> records;
  if (!status->ok()) return records;
  std::vector<lspx::Field> fields;
  // Next returns false at the end of the file and on a failure alike; status tells the two apart.
  // Records read before a failure are still returned.
  while (reader->Next(&fields, status)) {
    std::string record;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) record += "|";
      record += fields[i].data ? std::string(fields[i].data, fields[i].length) : "<null>";
    }
    records.push_back(record);
  }
  return records;
}

// An empty field is NULL when bare and empty text when quoted. The blank line makes no record, so
// the line that begins with 3 is the third.
TEST(CsvReader, FollowsRfc4180AndKeepsNullApartFromEmptyText) {
  TempDir dir;
  std::string path = dir.Write(
      "in.csv",
      "1,plain,\"\",,\" padded \"\r\n"
      "2,\"comma, quote \"\"x\"\"\",\"two\r\nlines\", blanks kept ,\n"
      "\n"
      "3,last without line end");
  lspx::Status status;
  std::vector<std::string> records = Records(path, lspx::FileFormat::kCsv, &status);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], "1|plain||<null>| padded ");
  EXPECT_EQ(records[1], "2|comma, quote \"x\"|two\r\nlines| blanks kept |<null>");
  EXPECT_EQ(records[2], "3|last without line end");
}

// The text comes to about 1.3 MB, and each record has a comma inside quotes, so a cut that lost
// the quoting state would change the fields or the count.
TEST(CsvReader, RecordsAcrossChunkBoundariesArriveWhole) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    text += std::to_string(i) + ",\"text with, a comma " + std::to_string(i) + "\"\n";
  }
  lspx::Status status;
  std::vector<std::string> records =
      Records(dir.Write("in.csv", text), lspx::FileFormat::kCsv, &status);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(records.size(), 40000u);
  // Comparing one record in 997 is enough for a sample, since the count above already covers lost
  // or split records.
  for (int i = 0; i < 40000; i += 997) {
    EXPECT_EQ(records[static_cast<size_t>(i)],
              std::to_string(i) + "|text with, a comma " + std::to_string(i));
  }
}

// A quote may not appear inside a field that began without one. Records are numbered from 1, so
// the second line is record 2.
TEST(CsvReader, MalformedQuotingFails) {
  TempDir dir;
  lspx::Status status;
  std::string path = dir.Write("in.csv", "1,ok\n2,bad\"quote\n");
  Records(path, lspx::FileFormat::kCsv, &status);
  EXPECT_EQ(status.code(), lspx::LSPX_E_PCFILE);
  EXPECT_NE(status.message().find("PC file " + path + ", record 2: this is not CSV"),
            std::string::npos)
      << status.message();
}

// Just a field that is exactly \N is NULL. No escapes are decoded, so \\N keeps both backslashes,
// and quotes are ordinary characters.
TEST(TsvReader, SplitsOnTabsWithBackslashNAsNull) {
  TempDir dir;
  lspx::Status status;
  std::vector<std::string> records = Records(
      dir.Write("in.txt", "1\ta b\t\t\\N\r\n\n2\t\"quotes\" stay\t\\\\N\n3"),
      lspx::FileFormat::kTsv, &status);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], "1|a b||<null>");
  EXPECT_EQ(records[1], "2|\"quotes\" stay|\\\\N");
  EXPECT_EQ(records[2], "3");
}

TEST(RecordReader, MissingFileFails) {
  lspx::Status status;
  Records("/nonexistent/in.csv", lspx::FileFormat::kCsv, &status);
  EXPECT_EQ(status.message(),
            "PC file /nonexistent/in.csv cannot be read: No such file or directory.");
}

}  // namespace
