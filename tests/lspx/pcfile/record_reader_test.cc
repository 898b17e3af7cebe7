/*
 * Checks how CSV and tab-separated files are cut into records and fields, going from known bytes
 * in a temporary file to the text, row, line and status that come back. Records opens a reader,
 * calls Next until it returns false and flattens each record into one string; PlainMarks does the
 * same for the plain mark of the fields. Several tests send the same bytes through both formats,
 * or through both ways of splitting a line, and compare the results.
 */
#include "engine/pcfile/record_reader.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

// The records of a file as text: fields joined by '|', NULL shown as <null>; with
// `places`, each ends with its row and line: "a|b@1:2".
std::vector<std::string> Records(const std::string& path,
                                 const lspx::RecordFormat& format, lspx::Status* status,
                                 bool empty_lines_are_records = false,
                                 bool places = false) {
  std::unique_ptr<lspx::RecordReader> reader;
  *status = lspx::OpenRecordReader(path, format, &reader);
  std::vector<std::string> records;
  if (!status->ok()) return records;
  reader->set_empty_lines_are_records(empty_lines_are_records);
  std::vector<lspx::Field> fields;
  // Next returns false at the end of the file and on a fault alike, so the caller has to look at
  // status. Records read before a fault are still returned.
  while (reader->Next(&fields, status)) {
    std::string record;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) record += "|";
      // NULL is a field without a data pointer, which keeps it apart from empty text. Copying by
      // length preserves NULs inside a field, which the byte order mark cases rely on.
      record += fields[i].data ? std::string(fields[i].data, fields[i].length) : "<null>";
    }
    if (places) {
      record +=
          "@" + std::to_string(reader->row()) + ":" + std::to_string(reader->line());
    }
    records.push_back(record);
  }
  return records;
}

std::vector<std::string> Records(const std::string& path, lspx::FileFormat format,
                                 lspx::Status* status) {
  // The other settings keep their defaults, with which the first line is a record and not a
  // header.
  return Records(path, lspx::RecordFormat{format}, status);
}

TEST(CsvReader, FollowsRfc4180AndKeepsNullApartFromEmptyText) {
  TempDir dir;
  // Only an unquoted empty field is NULL; a quoted one is empty text. The CR LF inside quotes
  // belongs to its field and the empty line yields no record, so four line feeds make three
  // records.
  std::string path =
      dir.Write("in.csv",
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

TEST(CsvReader, RecordsAcrossChunkBoundariesArriveWhole) {
  TempDir dir;
  std::string text;
  // The text comes to about 1.3 million bytes, so the file takes several reads and a record may
  // begin in one and end in the next.
  for (int i = 0; i < 40000; ++i) {
    text += std::to_string(i) + ",\"text with, a comma " + std::to_string(i) + "\"\n";
  }
  lspx::Status status;
  std::vector<std::string> records =
      Records(dir.Write("in.csv", text), lspx::FileFormat::kCsv, &status);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(records.size(), 40000u);
  // Compares 41 records; the count above catches any that were lost or split in between.
  for (int i = 0; i < 40000; i += 997) {
    EXPECT_EQ(records[static_cast<size_t>(i)],
              std::to_string(i) + "|text with, a comma " + std::to_string(i));
  }
}

TEST(CsvReader, MalformedRecordsNameTheirRowTheLineAndTheFault) {
  struct Case {
    bool header;
    const char* text;
    const char* message;  // after "PC file <path>, "
  } cases[] = {
      {false, "1,ok\n2,bad\"quote\n",
       "row 2: on line 2, a quote inside an unquoted field; a field that holds a quote "
       "is "
       "quoted, and its quotes doubled."},
      {true, "id,v\r\n1,\"closed\"late\r\n",
       "row 1 (line 2): on line 2, a quoted field goes on after its closing quote; a "
       "quote "
       "inside a quoted field is doubled."},
      {true, "id,v\r\n1,\"two\r\nlines\"\r\n\r\n2,\"never\r\nclosed\r\n",
       "row 2 (line 5): the quote opened on line 5 is never closed; a quote inside a "
       "quoted "
       "field is doubled."},
      {false, "1,\"a\nb\",\"c\nd\" \n",
       "row 1: on line 3, a quoted field goes on after its closing quote; a quote inside "
       "a "
       "quoted field is doubled."},
      {true, "id,\"v\n",
       "header: the quote opened on line 1 is never closed; a quote inside a quoted "
       "field "
       "is doubled."},
  };
  TempDir dir;
  for (const Case& c : cases) {
    lspx::Status status;
    std::string path = dir.Write("in.csv", c.text);
    // Settings go by position: format, delimiter, UTF-8, header. Only the status matters here.
    Records(path, lspx::RecordFormat{lspx::FileFormat::kCsv, ',', true, c.header},
            &status);
    EXPECT_EQ(status.kind(), lspx::FailureKind::kPcFile) << c.text;
    EXPECT_EQ(status.message(), "PC file " + path + ", " + c.message) << c.text;
  }
}

TEST(RecordReader, EmptyLinesAreSkippedOrAreRecordsOfOneField) {
  struct Case {
    lspx::FileFormat format;
    bool records;
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {lspx::FileFormat::kCsv, false, "v\r\n\r\na\r\n\r\n", {"v@0:1", "a@1:3"}},
      {lspx::FileFormat::kCsv,
       true,
       "v\r\n\r\na\r\n\r\n",
       {"v@0:1", "<null>@1:2", "a@2:3", "<null>@3:4"}},
      {lspx::FileFormat::kCsv,
       true,
       "v\n\n\"\"\n\" \"\n",
       {"v@0:1", "<null>@1:2", "@2:3", " @3:4"}},
      {lspx::FileFormat::kCsv,
       true,
       "v\r\n\"x\r\ny\"\r\n\r\n",
       {"v@0:1", "x\r\ny@1:2", "<null>@2:4"}},
      {lspx::FileFormat::kTsv, false, "v\r\n\r\n\\N\r\n", {"v@0:1", "<null>@1:3"}},
      {lspx::FileFormat::kTsv,
       true,
       "v\r\n\r\n\\N\n\n  \n",
       {"v@0:1", "@1:2", "<null>@2:3", "@3:4", "  @4:5"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    lspx::Status status;
    std::vector<std::string> records =
        Records(dir.Write("in.txt", c.text),
                lspx::RecordFormat{c.format, ',', true, true}, &status, c.records, true);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(records, c.expected) << c.text;
  }
  // Many empty lines in a row are skipped in constant stack.
  std::string many = "v\n" + std::string(300000, '\n') + "a\n";
  for (lspx::FileFormat format : {lspx::FileFormat::kCsv, lspx::FileFormat::kTsv}) {
    lspx::Status status;
    EXPECT_EQ(Records(dir.Write("in.txt", many),
                      lspx::RecordFormat{format, ',', true, true}, &status, false, true),
              (std::vector<std::string>{"v@0:1", "a@1:300002"}));
  }
}

// The UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE, so the two bytes alone do not
// settle which it is. The UTF-8 mark is dropped only when the file is read as UTF-8; otherwise it
// stays in the first field. Without a UTF-16 mark, the side of the NULs decides: after each
// character's byte means little-endian, before it big-endian.
TEST(RecordReader, ByteOrderMarks) {
  struct Case {
    lspx::FileFormat format;
    bool utf8;
    // Texts with a NUL give their length, since a std::string built from a bare literal ends at
    // the first NUL.
    std::string text;
    std::string first;  // the first record, or the message after "PC file <path> "
  } cases[] = {
      {lspx::FileFormat::kCsv, true, "\xEF\xBB\xBFsku,v\r\n", "sku|v"},
      {lspx::FileFormat::kTsv, true, "\xEF\xBB\xBFsku\tv\r\n", "sku|v"},
      {lspx::FileFormat::kCsv, true, "\xEF\xBB\xBF", ""},
      {lspx::FileFormat::kCsv, false, "\xEF\xBB\xBFsku\r\n", "\xEF\xBB\xBFsku"},
      {lspx::FileFormat::kCsv, true, std::string("\xFF\xFEs\0k\0", 6),
       "starts with a UTF-16LE byte order mark: it is UTF-16LE text, which cannot be "
       "read "
       "here. Save it as UTF-8 and set Charset = UTF-8 in [PC File]."},
      {lspx::FileFormat::kTsv, false, std::string("\xFE\xFF\0s", 4),
       "starts with a UTF-16BE byte order mark: it is UTF-16BE text, which cannot be "
       "read "
       "here. Save it as UTF-8 and set Charset = UTF-8 in [PC File]."},
      {lspx::FileFormat::kCsv, true, std::string("\xFF\xFE\0\0s\0\0\0", 8),
       "starts with a UTF-32LE byte order mark: it is UTF-32LE text, which cannot be "
       "read "
       "here. Save it as UTF-8 and set Charset = UTF-8 in [PC File]."},
      {lspx::FileFormat::kCsv, true, std::string("\0\0\xFE\xFF\0\0\0s", 8),
       "starts with a UTF-32BE byte order mark: it is UTF-32BE text, which cannot be "
       "read "
       "here. Save it as UTF-8 and set Charset = UTF-8 in [PC File]."},
      // Without a byte order mark, a NUL in every other byte of the first line.
      {lspx::FileFormat::kCsv, true,
       std::string("i\0d\0,\0\xE9\0\r\0\n\0"
                   "1\0",
                   14),
       "looks like UTF-16LE text without a byte order mark (its first line has a NUL in "
       "every other byte), which cannot be read here. Save it as UTF-8 and set Charset "
       "= UTF-8 in [PC File]."},
      {lspx::FileFormat::kTsv, false, std::string("\0i\0\t\0d\0\n", 8),
       "looks like UTF-16BE text without a byte order mark (its first line has a NUL in "
       "every other byte), which cannot be read here. Save it as UTF-8 and set Charset "
       "= UTF-8 in [PC File]."},
      {lspx::FileFormat::kCsv, true, std::string("\xEF\xBB\xBFi\0d\0\n", 8),
       "looks like UTF-16LE text without a byte order mark (its first line has a NUL in "
       "every other byte), which cannot be read here. Save it as UTF-8 and set Charset "
       "= UTF-8 in [PC File]."},
      // NULs elsewhere are the fields' own (a data error where they are checked).
      {lspx::FileFormat::kCsv, true, std::string("a\0b,c\n\0x\0y\0\n", 12),
       std::string("a\0b|c", 5)},
      {lspx::FileFormat::kCsv, true, std::string("\0\n", 2), std::string("\0", 1)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    lspx::Status status;
    std::string path = dir.Write("in.txt", c.text);
    std::vector<std::string> records =
        Records(path, lspx::RecordFormat{c.format, ',', c.utf8, true}, &status);
    // The status picks which meaning of first applies. A file read although it should be refused
    // still fails, as its record is compared with the message.
    if (status.ok()) {
      EXPECT_EQ(records.empty() ? "" : records[0], c.first);
    } else {
      EXPECT_EQ(status.message(), "PC file " + path + " " + c.first);
    }
  }
}

// Plain lines and those with a line break or a CR inside take different ways
// through the reader: both give the same fields, rows and lines.
TEST(CsvReader, QuotingAndLineEndsOnEveryKindOfLine) {
  // Four quotes in a row are a field of one quote: the outer pair encloses it and the inner two
  // stand for one. A CR inside quotes belongs to the field, while one outside ends the record.
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"a,\"b\"\"c\",\"\"\"\"\r\n", {"a|b\"c|\"@1:1"}},
      {"\"\",\"\"\n,\n\",\"\n", {"|@1:1", "<null>|<null>@2:2", ",@3:3"}},
      {"a,\n\"x\",\n", {"a|<null>@1:1", "x|<null>@2:2"}},
      {"\"two\nlines\",1\nplain,2\n", {"two\nlines|1@1:1", "plain|2@2:3"}},
      {"\"cr\rin\",1\r\nnext\r\n", {"cr\rin|1@1:1", "next@2:2"}},
      {"a\rb\nc\n", {"a@1:1", "b@2:1", "c@3:2"}},
      {"a\r\r\nb\n", {"a@1:1", "b@2:2"}},
      {"\"\"\"a\"\"\"\n last ,\" q \"", {"\"a\"@1:1", " last | q @2:2"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    lspx::Status status;
    std::vector<std::string> records =
        Records(dir.Write("in.csv", c.text), lspx::RecordFormat{lspx::FileFormat::kCsv},
                &status, false, true);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(records, c.expected) << c.text;
  }
}

// Both formats end a record at CR, LF or CR LF alike, and count lines by their
// line feeds.
TEST(RecordReader, RecordsEndAtCrLfOrCrLfInBothFormats) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"a\rb\rc\r", {"a@1:1", "b@2:1", "c@3:1"}},
      {"a\rb\nc\n", {"a@1:1", "b@2:1", "c@3:2"}},
      {"a\r\nb\r\n", {"a@1:1", "b@2:2"}},
      {"a\r\r\nb\n", {"a@1:1", "b@2:2"}},
      {"a\n\rb", {"a@1:1", "b@2:2"}},
      {"1\tx\r2\ty", {"1\tx@1:1", "2\ty@2:1"}},
      // A CR LF split between two reads of the file is one line end.
      {std::string(256 * 1024 - 1, 'w') + "\r\nb\r\n",
       {std::string(256 * 1024 - 1, 'w') + "@1:1", "b@2:2"}},
      {std::string(256 * 1024 - 1, 'w') + "\r",
       {std::string(256 * 1024 - 1, 'w') + "@1:1"}},
  };
  TempDir dir;
  for (lspx::FileFormat format : {lspx::FileFormat::kCsv, lspx::FileFormat::kTsv}) {
    for (const Case& c : cases) {
      lspx::Status status;
      // With '|' as the CSV delimiter a tab is an ordinary byte, so 1\tx is one field there; the
      // TSV reader splits at the tab regardless.
      std::vector<std::string> records =
          Records(dir.Write("in.txt", c.text), lspx::RecordFormat{format, '|'}, &status,
                  false, true);
      ASSERT_TRUE(status.ok()) << status.message();
      // Tab-separated fields are joined by '|' too.
      std::vector<std::string> expected = c.expected;
      if (format == lspx::FileFormat::kTsv) {
        for (std::string& record : expected) {
          for (char& byte : record) byte = byte == '\t' ? '|' : byte;
        }
      }
      EXPECT_EQ(records, expected)
          << c.text.substr(0, 20) << " as " << static_cast<int>(format);
    }
  }
}

TEST(CsvReader, TakesTheRequestsDelimiter) {
  TempDir dir;
  lspx::Status status;
  std::vector<std::string> records =
      Records(dir.Write("in.csv", "1;\"a;b\";2,5\r\n"),
              lspx::RecordFormat{lspx::FileFormat::kCsv, ';'}, &status);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(records, std::vector<std::string>{"1|a;b|2,5"});
}

TEST(RecordReader, AWideFieldArrivesWhole) {
  // Wider than the buffers that are kept between records.
  std::string wide(3 * 1024 * 1024 + 17, 'w');
  // Each letter is 11 places further round the alphabet than the last, so a block lost, repeated
  // or joined in the wrong place would break the pattern.
  for (size_t i = 0; i < wide.size(); i += 4093)
    wide[i] = static_cast<char>('a' + i % 26);
  TempDir dir;
  for (lspx::FileFormat format : {lspx::FileFormat::kCsv, lspx::FileFormat::kTsv}) {
    lspx::Status status;
    std::vector<std::string> records =
        Records(dir.Write("in.txt", "1\n" + wide + "\n2\n" + wide), format, &status);
    ASSERT_TRUE(status.ok()) << status.message();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records[1] == wide && records[3] == wide);
    EXPECT_EQ(records[2], "2");
  }
}

TEST(TsvReader, SplitsOnTabsWithBackslashNAsNull) {
  TempDir dir;
  lspx::Status status;
  // Only a field that is exactly \N is NULL; with two backslashes it comes through unchanged.
  // Quotes mean nothing in this format, and an empty field is empty text.
  std::vector<std::string> records =
      Records(dir.Write("in.txt", "1\ta b\t\t\\N\r\n\n2\t\"quotes\" stay\t\\\\N\n3"),
              lspx::FileFormat::kTsv, &status);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], "1|a b||<null>");
  EXPECT_EQ(records[1], "2|\"quotes\" stay|\\\\N");
  EXPECT_EQ(records[2], "3");
}

// A delimiter or a quote at every place of a word read eight bytes at a time,
// among bytes that differ from them in one bit: the line is split where the
// parser would split it, or refused as it would refuse it.
TEST(CsvReader, SplitsLinesAsTheParserDoesWhereverTheDelimiterOrQuoteFalls) {
  TempDir dir;
  lspx::RecordFormat split{lspx::FileFormat::kCsv, ';', false};
  lspx::RecordFormat parsed = split;
  // Sends the lines through the parser, whose results are the reference for the quicker split.
  parsed.split_plain_lines = false;
  // ';' is 0x3B and '"' is 0x22, so 0xBB and 0xA2 are the same bytes with the top bit set. A
  // word-wide search that mishandled that bit would take them for a match.
  for (char fill : {'x', '\x01', '\xAC', '\xBB', '\xA2'}) {
    for (char mark : {';', '"'}) {
      // A line has 19 bytes before its line feed, two words of eight and three over, and the mark
      // visits each place.
      for (size_t at = 0; at <= 18; ++at) {
        std::string path = dir.Write(
            "in.csv", std::string(at, fill) + mark + std::string(18 - at, fill) + "\n");
        lspx::Status split_status, parsed_status;
        EXPECT_EQ(Records(path, split, &split_status),
                  Records(path, parsed, &parsed_status))
            << mark << " at " << at << ", fill " << static_cast<int>(fill);
        // A quote is refused wherever it falls: at place 0 it opens a field that never closes,
        // further on it stands inside an unquoted one. Both lists are then empty, and the messages
        // carry the comparison.
        EXPECT_EQ(split_status.message(), parsed_status.message()) << mark << at;
      }
    }
  }
}

// Each record's fields marked plain ('p') or not ('-'): all fields of a record
// share their line's mark.
std::string PlainMarks(const std::string& path, const lspx::RecordFormat& format) {
  std::unique_ptr<lspx::RecordReader> reader;
  lspx::Status status = lspx::OpenRecordReader(path, format, &reader);
  EXPECT_TRUE(status.ok()) << status.message();
  std::string marks;
  std::vector<lspx::Field> fields;
  // EXPECT does not leave the function, so a failed open gets this far and the null check ends the
  // loop.
  while (reader != nullptr && reader->Next(&fields, &status)) {
    for (const lspx::Field& field : fields) {
      if (field.plain != fields[0].plain) return "mixed";
    }
    marks += fields[0].plain ? 'p' : '-';
  }
  // Checked again because the loop also ends on a fault partway through the file.
  EXPECT_TRUE(status.ok()) << status.message();
  return marks;
}

TEST(RecordReader, FieldsArePlainOnlyWhereTheirLineIsValidUtf8WithoutNul) {
  using lspx::FileFormat;
  struct Case {
    std::string text;
    FileFormat format;
    char delimiter;
    bool utf8;
    std::string marks;
  };
  // The single byte 0xFC also takes the mark from the number before it, and the next line has it
  // again. With '\xA7' as delimiter the line C2 A7 is valid as a whole, but the split leaves C2
  // alone in the first field. The 2 after it is written \x32 because a hex escape would swallow a
  // bare digit.
  const Case cases[] = {
      {"1,M\xC3\xBCller,\"a \"\"b\"\"\",\r\n2,x\n", FileFormat::kCsv, ',', true, "pp"},
      {"1,M\xFCller\n2,x\n", FileFormat::kCsv, ',', true, "-p"},
      {std::string("1,a\0b\n2,x\n", 10), FileFormat::kCsv, ',', true, "-p"},
      {"1,\xED\xA0\x80\n", FileFormat::kCsv, ',', true, "-"},  // a surrogate
      // A record the parser takes (a line break inside quotes) is checked field by
      // field; the plain line after it is not.
      {"1,\"two\nlines\"\n2,x\n", FileFormat::kCsv, ',', true, "-p"},
      // A delimiter past ASCII splits the character it is part of.
      {"1\xC2\xA7\x32\n", FileFormat::kCsv, '\xA7', true, "-"},
      {"1;x\n", FileFormat::kCsv, ';', true, "p"},
      // Another character set's bytes are converted and checked field by field.
      {"1,x\n2,M\xFCller\n", FileFormat::kCsv, ',', false, "--"},
      {"1\tM\xC3\xBCller\t\\N\n2\t\xFF\n", FileFormat::kTsv, ',', true, "p-"},
      {std::string("1\ta\0\n", 5), FileFormat::kTsv, ',', true, "-"},
      {"1\tx\n", FileFormat::kTsv, ',', false, "-"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    lspx::RecordFormat format{c.format, c.delimiter, c.utf8};
    EXPECT_EQ(PlainMarks(dir.Write("in.txt", c.text), format), c.marks) << c.text;
  }
}

TEST(RecordReader, MissingFileFails) {
  lspx::Status status;
  // Opening fails before there is a reader, so Records returns at once; the message ends with the
  // system's own text for the error.
  Records("/nonexistent/in.csv", lspx::FileFormat::kCsv, &status);
  EXPECT_EQ(status.message(),
            "PC file /nonexistent/in.csv cannot be read: No such file or directory.");
}

}  // namespace
