/*
 * Writes request files into a temporary directory, reads them with lspx::ReadRequest and checks
 * either the filled Request or the failure's kind and message. Many texts start from one valid
 * download request in which WithLine replaces, adds or removes lines, so the line numbers in the
 * expected messages count lines of the changed text. The file's name matters too, as its type must
 * fit the Direction inside. Size limits, unreadable files and the escaping done by
 * ShownRequestText have tests of their own.
 */
#include "engine/core/request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace {

using lspx::Request;

// The tests count on these 14 lines: 2 is [Request], 3 Direction, 8 and 9 the query with its
// indented second line, 10 [PC File], 12 Format, 13 Header and 14 Charset. A line added or taken
// out here shifts the arguments of WithLine and the numbers in the messages.
const char kDownload[] =
    "; a download\n"
    "[Request]\n"
    "Direction = download\n"
    "[System]\n"
    "Type = SQLite\n"
    "Database = system.db\n"
    "[Server]\n"
    "Query = SELECT a; -- ';' and '#' stay in the value\n"
    "  FROM t\n"
    "[PC File]\n"
    "File = out/orders.csv\n"
    "Format = TSV\n"
    "Header = Yes\n"
    "Charset = ISO-8859-1\n";

TEST(ReadRequest, ReadsEveryKey) {
  TempDir dir;
  Request request;
  lspx::Status status = lspx::ReadRequest(dir.Write("orders.dtf", kDownload), &request);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(request.direction, lspx::Direction::kDownload);
  // Type comes back in lower case, and so do the key names in `system`: the file says SQLite and
  // Database.
  EXPECT_EQ(request.system_type, "sqlite");
  EXPECT_EQ(request.system.at("database").value, "system.db");
  EXPECT_EQ(request.system.at("database").line, 6);
  // The indented line joins the value after a newline and without its indent; the setting's line
  // stays that of its key, 8, not 9.
  EXPECT_EQ(request.query.value, "SELECT a; -- ';' and '#' stay in the value\nFROM t");
  EXPECT_EQ(request.query.line, 8);
  EXPECT_TRUE(request.table.value.empty());
  // A relative File is taken from the request file's directory, while Database above stays as
  // written.
  EXPECT_EQ(request.pc_file, dir.path() + "/out/orders.csv");
  EXPECT_EQ(request.format, lspx::FileFormat::kTsv);
  EXPECT_TRUE(request.header);
  EXPECT_EQ(request.charset, "ISO-8859-1");
  EXPECT_FALSE(request.replace);
  EXPECT_FALSE(request.fail_on_data_error);
}

TEST(ReadRequest, TheDefaultsOfDelimiterAndDataErrors) {
  struct Case {
    // Added right after the Format line, so a bare Delimiter still belongs to [PC File], while
    // Mode needs its own [Options] line.
    const char* lines;
    char delimiter;
    bool replace, fail;
  } cases[] = {
      {"", ',', false, false},
      {"Delimiter = ;\n", ';', false, false},
      {"[Options]\nMode = append\n", ',', false, false},
      // Refused rows must not leave a replaced table empty: replace fails at any.
      {"[Options]\nMode = replace\n", ',', true, true},
      {"[Options]\nMode = replace\nDataErrors = report\n", ',', true, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Request request;
    lspx::Status status = lspx::ReadRequest(
        dir.Write("load.dtt",
                  std::string("[Request]\nDirection = upload\n[System]\nType = "
                              "sqlite\nDatabase = s.db\n[Server]\nTable = t\n"
                              "[PC File]\nFile = in.csv\nFormat = csv\n") +
                      c.lines),
        &request);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(request.delimiter, c.delimiter) << c.lines;
    EXPECT_EQ(request.replace, c.replace) << c.lines;
    EXPECT_EQ(request.fail_on_data_error, c.fail) << c.lines;
  }
}

TEST(ReadRequest, UploadOptions) {
  TempDir dir;
  Request request;
  // Section and key names in lower case and a type in capitals are accepted, and an absolute File
  // stays as it is.
  lspx::Status status = lspx::ReadRequest(
      dir.Write("load.TTO",
                "[request]\ndirection=upload\n[system]\ntype=sqlite\ndatabase=/abs/s.db\n"
                "[server]\ntable=orders\n[pc file]\nfile=/data/in.csv\nformat=csv\n"
                "[options]\nmode=replace\ndataerrors=fail\n"),
      &request);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(request.direction, lspx::Direction::kUpload);
  EXPECT_EQ(request.table.value, "orders");
  EXPECT_EQ(request.pc_file, "/data/in.csv");
  EXPECT_FALSE(request.header);
  EXPECT_EQ(request.charset, "UTF-8");
  EXPECT_TRUE(request.replace);
  EXPECT_TRUE(request.fail_on_data_error);
}

// Replaces line `line` (from 1) of the download request, or with an empty
// `replacement` removes it.
std::string WithLine(int line, const std::string& replacement) {
  std::string text = kDownload;
  size_t start = 0;
  for (int i = 1; i < line; ++i) start = text.find('\n', start) + 1;
  size_t end = text.find('\n', start) + 1;
  return text.substr(0, start) + replacement + text.substr(end);
}

// Blanks after a section's "]" are no text; an indented line after a key is part
// of its value, "]" and all.
TEST(ReadRequest, BlanksAfterASectionAndABracketInAValue) {
  TempDir dir;
  std::string text = WithLine(10, "[PC File] \t\r\n");
  // The 9 characters are the whole second line of the query, newline included. "[x] y" is indented
  // below Query, so it goes on with the value and opens no section.
  text.replace(text.find("  FROM t\n"), 9, "  [x] y\n");
  Request request;
  lspx::Status status = lspx::ReadRequest(dir.Write("orders.dtf", text), &request);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(request.query.value, "SELECT a; -- ';' and '#' stay in the value\n[x] y");
  EXPECT_EQ(request.format, lspx::FileFormat::kTsv);
}

TEST(ReadRequest, FaultsNameTheFileTheLineAndTheKey) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // after "Request file <path>, line "
  } cases[] = {
      {"unknown key", WithLine(13, "Headers = yes\n"),
       "13: unknown key \"Headers\" in [PC File]; its keys are File, Format, Header, "
       "Charset, Delimiter and Sheet."},
      {"delimiter of two characters", WithLine(12, "Format = csv\nDelimiter = ;;\n"),
       "13: Delimiter is \";;\"; it must be one ASCII character, not a quote."},
      {"delimiter not ASCII", WithLine(12, "Format = csv\nDelimiter = \xC2\xA7\n"),
       "13: Delimiter is \"\xC2\xA7\"; it must be one ASCII character, not a quote."},
      {"delimiter a quote", WithLine(12, "Format = csv\nDelimiter = \"\n"),
       "13: Delimiter is \"\"\"; it must be one ASCII character, not a quote."},
      {"empty delimiter", WithLine(12, "Format = csv\nDelimiter =\n"),
       "13: Delimiter is \"\"; it must be one ASCII character, not a quote."},
      {"delimiter with a tab", WithLine(12, "Format = csv\nDelimiter = ;\t;\n"),
       "13: Delimiter is \";\\t;\"; it must be one ASCII character, not a quote."},
      {"delimiter for tsv", WithLine(12, "Format = TSV\nDelimiter = ;\n"),
       "13: Delimiter is for csv files; this one's Format is tsv."},
      {"sheet for csv", WithLine(12, "Format = csv\nSheet = Orders\n"),
       "13: Sheet is for xlsx files; this one's Format is csv."},
      {"empty sheet", WithLine(12, "Format = xlsx\nSheet =\n"), "13: Sheet is empty."},
      {"xlsx in another charset", WithLine(12, "Format = xlsx\n"),
       "14: Charset is \"ISO-8859-1\", but xlsx files hold UTF-8 text; set Charset = "
       "UTF-8 or leave it out."},
      {"unknown section", WithLine(10, "[PC Files]\n"),
       "10: unknown section [PC Files]; the sections are [Request], [System], [Server], "
       "[PC File] and [Options]."},
      {"bad direction", WithLine(3, "Direction = sideways\n"),
       "3: Direction is \"sideways\"; it must be download or upload."},
      {"direction against type", WithLine(3, "Direction = upload\n"),
       "3: Direction is upload but the file's type is that of a download request; rename "
       "the file or change Direction."},
      {"missing direction", WithLine(3, ""),
       "2: [Request] has no Direction; add \"Direction = ...\"."},
      {"byte order mark before the first section",
       "\xEF\xBB\xBF" + WithLine(3, "").substr(WithLine(3, "").find('\n') + 1),
       "1: [Request] has no Direction; add \"Direction = ...\"."},
      {"missing format", WithLine(12, ""),
       "10: [PC File] has no Format; add \"Format = ...\"."},
      {"bad format", WithLine(12, "Format = xls\n"),
       "12: Format is \"xls\"; it must be csv, tsv, html or xlsx."},
      {"bad header", WithLine(13, "Header = maybe\n"),
       "13: Header is \"maybe\"; it must be yes or no."},
      {"empty file", WithLine(11, "File =\n"), "11: File is empty."},
      {"table and query", WithLine(7, "[Server]\nTable = t\n"),
       "9: [Server] has both Table and Query; give one of them."},
      {"twice", WithLine(12, "Format = csv\nFormat = tsv\n"),
       "13: \"Format\" is given twice in [PC File] (first on line 12)."},
      {"mode for a download", std::string(kDownload) + "[Options]\nMode = replace\n",
       "16: Mode is for uploads; a download replaces its PC file."},
      {"not a key", WithLine(13, "Header\n"),
       "13: this line is neither [Section] nor Key = Value."},
      {"key before any section", WithLine(1, "\nDirection = download\n"),
       "2: \"Direction\" comes before any section; each key belongs in one: [Request], "
       "[System], [Server], [PC File] or [Options]."},
      {"text after a section", WithLine(10, "[PC File] ; the file\n"),
       "10: [PC File] is followed by \"; the file\" on its line; a section line holds "
       "only [Name]."},
      {"a second section after one", WithLine(4, "[System][Server]\n"),
       "4: [System] is followed by \"[Server]\" on its line; a section line holds only "
       "[Name]."},
      {"text after an indented section", WithLine(2, "  [Request]x\n"),
       "2: [Request] is followed by \"x\" on its line; a section line holds only "
       "[Name]."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.Write("orders.dtf", c.text);
    Request request;
    lspx::Status status = lspx::ReadRequest(path, &request);
    EXPECT_EQ(status.kind(), lspx::FailureKind::kRequestFile) << c.name;
    EXPECT_EQ(status.message(), "Request file " + path + ", line " + c.message) << c.name;
  }
}

// A literal's bytes, NUL bytes included.
template <size_t n>
std::string Bytes(const char (&text)[n]) {
  // n counts the NUL that ends the literal, hence n - 1. The length has to be passed: from the
  // pointer alone the string would end at the first NUL, after "Table = sec" in the case below.
  return std::string(text, n - 1);
}

TEST(ReadRequest, TextThatIsNoRequestIsNamedNotEchoed) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // after "Request file <path>, line "
  } cases[] = {
      {"escape", WithLine(9, "Table = t\x1b[2Jx\n"),
       "9: the line holds the control character \\x1b; a request file is text."},
      {"C1 control",
       WithLine(9,
                "Table = t\xC2\x9B"
                "2J\n"),
       "9: the line holds the control character \\u009b; a request file is text."},
      {"lone CR", WithLine(9, "Table = a\rb\n"),
       "9: the line holds the control character \\x0d; a request file is text."},
      {"NUL", WithLine(9, Bytes("Table = sec\0ret\n")),
       "9: the line holds a NUL byte (\\x00), which would cut its value short; a request "
       "file is text."},
      {"Latin-1", WithLine(11, "File = M\xFCller.csv\n"),
       "11: the line is not UTF-8 text; save the request file as UTF-8."},
      {"binary",
       Bytes("\x7f"
             "ELF\x02\x01\x01\0\0\0"),
       "1: the line holds the control character \\x7f; a request file is text."},
      {"long line", WithLine(9, "Table = " + std::string(2 << 20, 'x') + "\n"),
       "9: the line is longer than 1 MiB; a request file holds short lines of text."},
      {"continued value", WithLine(12, "Format = csv\n\ttsv\n"),
       "12: Format is \"csv\\ntsv\"; it must be csv, tsv, html or xlsx."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.Write("orders.dtf", c.text);
    Request request;
    lspx::Status status = lspx::ReadRequest(path, &request);
    EXPECT_EQ(status.kind(), lspx::FailureKind::kRequestFile) << c.name;
    // The cut keeps a message that echoed the 2 MiB line from flooding the output of a failed
    // test; such a message would still differ from the expected one.
    EXPECT_EQ(status.message().substr(0, 300),
              "Request file " + path + ", line " + c.message)
        << c.name;
  }
}

TEST(ReadRequest, ALongLineWithinTheLimitIsRead) {
  TempDir dir;
  std::string table(1 << 20, 'q');
  // 8 bytes are overwritten, not inserted, so the line is exactly 1 MiB, 1,048,576 bytes, with CR
  // LF on top; its value is 8 bytes shorter.
  table.replace(0, 8, "Table = ");
  std::string text = kDownload;
  size_t query = text.find("Query");
  // Everything from Query up to [PC File] goes, the indented FROM line included: Table beside a
  // Query would be refused.
  text.replace(query, text.find("[PC File]") - query, table + "\r\n");
  Request request;
  lspx::Status status = lspx::ReadRequest(dir.Write("orders.dtf", text), &request);
  ASSERT_TRUE(status.ok()) << status.message().substr(0, 200);
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print the strings of a megabyte when they
  // differ.
  EXPECT_TRUE(request.table.value == std::string((1 << 20) - 8, 'q'));
  EXPECT_EQ(request.pc_file, dir.path() + "/out/orders.csv");
}

TEST(ReadRequest, FilesThatAreNoRequestFile) {
  TempDir dir;
  // The directory's name has a type that requests may have, so the name is no reason to refuse it.
  std::string folder = dir.File("orders.dtf");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // One byte past 16 MiB, all of it newlines: no line is too long, and the size alone is named.
  std::string big = dir.Write("big.dtf", std::string((16 << 20) + 1, '\n'));
  const std::pair<std::string, std::string> cases[] = {
      {folder, " is a directory; name the request file in it."},
      {big, " is larger than 16 MiB; a request file is a few lines of text."},
  };
  for (const auto& [path, message] : cases) {
    Request request;
    lspx::Status status = lspx::ReadRequest(path, &request);
    EXPECT_EQ(status.kind(), lspx::FailureKind::kRequestFile) << path;
    EXPECT_EQ(status.message(), "Request file " + path + message);
  }
}

TEST(ShownRequestText, EscapesWhatATerminalWouldAct) {
  EXPECT_EQ(lspx::ShownRequestText("a\x1b[31m\tb\nc\x7f\xC2\x85 M\xC3\xBCller \\N"),
            "a\\x1b[31m\\tb\\nc\\x7f\\u0085 M\xC3\xBCller \\N");
  // A stray lead byte is not a C1 control: what follows it stays.
  EXPECT_EQ(lspx::ShownRequestText("\xC2"
                                   "A\r"),
            "\xC2"
            "A\\x0d");
}

TEST(ReadRequest, TypeMustBeATransferRequestType) {
  TempDir dir;
  Request request;
  std::string path = dir.Write("orders.ini", kDownload);
  lspx::Status status = lspx::ReadRequest(path, &request);
  EXPECT_EQ(status.message(), "Request file " + path +
                                  ": its type is not one of the transfer request types "
                                  ".DTF, .TFR (downloads), .DTT or .TTO (uploads).");
}

TEST(ReadRequest, UnreadableFile) {
  Request request;
  lspx::Status status = lspx::ReadRequest("/nonexistent/orders.dtf", &request);
  EXPECT_EQ(status.kind(), lspx::FailureKind::kRequestFile);
  // The message ends with the system's own text for a missing file, and it gives no line number.
  EXPECT_EQ(
      status.message(),
      "Request file /nonexistent/orders.dtf cannot be read: No such file or directory.");
}

}  // namespace
