#include "engine/pcfile/record_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/core/outcome.h"
#include "engine/platform/output_file.h"
#include "temp_dir.h"

namespace {

// Writes two rows, "1, text" and a discarded one, in `format`; returns the file.
std::string WriteRows(lspx::FileFormat format, const std::string& text,
                      lspx::DataCheck* kind, char delimiter = ',') {
  TempDir dir;
  std::string target = dir.File("out");
  std::unique_ptr<lspx::OutputFile> file;
  EXPECT_TRUE(lspx::OutputFile::Create(target, &file).ok());
  auto writer =
      lspx::NewRecordWriter(format, file.get(), "t&lt;1&gt;", "UTF-8", delimiter);
  writer->Header({"id", "name"});
  writer->BeginRow();
  writer->Number("1", 1);
  *kind = writer->Text(text.data(), text.size());
  writer->EndRow();
  writer->BeginRow();
  writer->Null();
  writer->Text("gone", 4);
  writer->DiscardRow();
  writer->BeginRow();
  writer->Null();
  writer->Null();
  writer->EndRow();
  writer->Finish();
  EXPECT_TRUE(file->Commit().ok());
  return dir.Read("out");
}

// What `format` writes for one text field, and what it found.
std::string WriteField(lspx::FileFormat format, const std::string& text,
                       lspx::DataCheck* kind) {
  lspx::RowBuffer out;
  auto writer = lspx::NewRecordWriter(format, &out, "t", "UTF-8");
  out.Clear();  // the page's start
  writer->BeginRow();
  *kind = writer->Text(text.data(), text.size());
  std::string field = out.bytes();
  if (format == lspx::FileFormat::kHtml) field.erase(0, 4);  // "<tr>"
  return field;
}

TEST(RecordWriter, CsvQuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain", "plain"},
      {"inner blank", "inner blank"},
      {" blanks ", "\" blanks \""},
      {"trailing ", "\"trailing \""},
      {"", "\"\""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
  };
  for (const Case& c : cases) {
    lspx::DataCheck kind = lspx::DataErrorKind::kErrorTruncation;  // to be overwritten
    EXPECT_EQ(WriteRows(lspx::FileFormat::kCsv, c.text, &kind),
              std::string("id,name\r\n1,") + c.field + "\r\n,\r\n")
        << c.text;
    EXPECT_FALSE(kind.has_value());
  }
  // Short and long text are quoted apart: each side of 256 bytes, quotes throughout.
  for (size_t length : {255, 256, 257, 1000}) {
    std::string text, field = "\"";
    for (size_t i = 0; i < length; ++i) {
      char c = i % 3 == 0 ? '"' : static_cast<char>('a' + i % 26);
      text += c;
      field += c == '"' ? "\"\"" : std::string(1, c);
    }
    field += '"';
    lspx::DataCheck kind;
    EXPECT_EQ(WriteRows(lspx::FileFormat::kCsv, text.c_str(), &kind),
              "id,name\r\n1," + field + "\r\n,\r\n")
        << length;
    std::string quotes(length, '"');
    EXPECT_EQ(WriteRows(lspx::FileFormat::kCsv, quotes.c_str(), &kind),
              "id,name\r\n1,\"" + std::string(2 * length, '"') + "\"\r\n,\r\n")
        << length;
  }
}

TEST(RecordWriter, CsvSeparatesAndQuotesByItsDelimiter) {
  struct Case {
    char delimiter;
    const char* text;
    const char* expected;
  } cases[] = {
      {';', "2,5", "id;name\r\n1;2,5\r\n;\r\n"},
      {';', "a;b", "id;name\r\n1;\"a;b\"\r\n;\r\n"},
      {'|', "a|b,c", "id|name\r\n1|\"a|b,c\"\r\n|\r\n"},
      {'\t', "a\tb", "id\tname\r\n1\t\"a\tb\"\r\n\t\r\n"},
      // A delimiter that numbers hold quotes the numbers that hold it.
      {'1', "x", "id1name\r\n\"1\"1x\r\n1\r\n"},
      {'2', "x", "id2name\r\n12x\r\n2\r\n"},
  };
  for (const Case& c : cases) {
    lspx::DataCheck kind = lspx::DataErrorKind::kErrorTruncation;  // to be overwritten
    EXPECT_EQ(WriteRows(lspx::FileFormat::kCsv, c.text, &kind, c.delimiter), c.expected)
        << c.text;
    EXPECT_FALSE(kind.has_value());
  }
}

TEST(RecordWriter, TsvWritesNullAsBackslashNAndCannotHoldTabs) {
  lspx::DataCheck kind = lspx::DataErrorKind::kErrorTruncation;  // to be overwritten
  EXPECT_EQ(WriteRows(lspx::FileFormat::kTsv, "a b", &kind),
            "id\tname\r\n1\ta b\r\n\\N\t\\N\r\n");
  EXPECT_FALSE(kind.has_value());
  EXPECT_EQ(WriteRows(lspx::FileFormat::kTsv, "a\tb\nc", &kind),
            "id\tname\r\n1\ta b c\r\n\\N\t\\N\r\n");
  EXPECT_EQ(kind, lspx::DataErrorKind::kWarningUntranslatable);
  WriteRows(lspx::FileFormat::kTsv, "\\N", &kind);
  EXPECT_EQ(kind, lspx::DataErrorKind::kErrorUntranslatable);
}

// Long text is searched several bytes at a time: a tab, LF or CR is found wherever
// it stands, and bytes just above them (14, 0x8E, 0xC9 ...) are ordinary.
TEST(RecordWriter, TsvFindsTabsAndLineBreaksAnywhereInLongText) {
  const std::string plain = "abcdefghijklmnopqrstuvw\x0E\x1F\x8E\xC9\xFFxyz";
  for (size_t at = 0; at <= plain.size(); ++at) {
    for (char special : {'\t', '\n', '\r'}) {
      std::string text = plain;
      text.insert(at, 1, special);
      std::string expected = plain;
      expected.insert(at, 1, ' ');
      lspx::DataCheck kind;
      EXPECT_EQ(WriteRows(lspx::FileFormat::kTsv, text, &kind),
                "id\tname\r\n1\t" + expected + "\r\n\\N\t\\N\r\n")
          << at;
      EXPECT_EQ(kind, lspx::DataErrorKind::kWarningUntranslatable) << at;
    }
  }
  lspx::DataCheck kind = lspx::DataErrorKind::kErrorTruncation;
  EXPECT_EQ(WriteRows(lspx::FileFormat::kTsv, plain, &kind),
            "id\tname\r\n1\t" + plain + "\r\n\\N\t\\N\r\n");
  EXPECT_FALSE(kind.has_value());
}

TEST(RecordWriter, HtmlIsOneEscapedTable) {
  lspx::DataCheck kind = lspx::DataErrorKind::kErrorTruncation;  // to be overwritten
  EXPECT_EQ(WriteRows(lspx::FileFormat::kHtml, "<b>&\"", &kind),
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n"
            "<title>t&lt;1&gt;</title>\n</head>\n<body>\n<table>\n"
            "<tr><th>id</th><th>name</th></tr>\n"
            "<tr><td>1</td><td>&lt;b&gt;&amp;&quot;</td></tr>\n"
            "<tr><td class=\"null\"></td><td class=\"null\"></td></tr>\n"
            "</table>\n</body>\n</html>\n");
}

// A browser reads CR LF in a cell as LF: the CR goes as a character reference.
TEST(RecordWriter, HtmlKeepsCarriageReturnsAsReferences) {
  lspx::DataCheck kind;
  std::string page = WriteRows(lspx::FileFormat::kHtml, "a\r\nb\rc\n", &kind);
  EXPECT_NE(page.find("<td>a&#13;\nb&#13;c\n</td>"), std::string::npos) << page;
  EXPECT_EQ(page.find('\r'), std::string::npos);
  EXPECT_FALSE(kind.has_value());
  // Past eight plain bytes too, where runs of text are passed a word at a time.
  page = WriteRows(lspx::FileFormat::kHtml, "a first line\r\nand more", &kind);
  EXPECT_NE(page.find("<td>a first line&#13;\nand more</td>"), std::string::npos) << page;
}

// Each writer searches text eight bytes at a time, the last few as the last eight
// read again. The special bytes at every place of text of each length to 24, and
// their neighbours that are not special (a false mark of a word is turned down),
// come out as a byte-by-byte reading of the format's rules makes them.
TEST(RecordWriter, SpecialBytesAreFoundAtEveryPlace) {
  auto csv = [](const std::string& text) {
    bool quote = text.empty() || text.front() == ' ' || text.back() == ' ' ||
                 text.find_first_of(",\"\n\r") != std::string::npos;
    if (!quote) return text;
    std::string field = "\"";
    for (char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
    return field + "\"";
  };
  auto tsv = [](std::string text) {
    for (char& c : text)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
  };
  auto html = [](const std::string& text) {
    std::string cell;
    for (char c : text) {
      switch (c) {
        case '&':
          cell += "&amp;";
          break;
        case '<':
          cell += "&lt;";
          break;
        case '>':
          cell += "&gt;";
          break;
        case '"':
          cell += "&quot;";
          break;
        case '\r':
          cell += "&#13;";
          break;
        default:
          cell += c;
      }
    }
    return cell;
  };
  // Specials, and bytes one bit or one step away from them.
  const char bytes[] = {',',    '"',    '\n',   '\r',   '\t',   '&',    '<',
                        '>',    '\0',   '\x0C', '\x0E', '\x24', '\x2D', '\x3D',
                        '\x3F', '\x80', '\xAC', '\xBC', '\xFF', 'A',    '~'};
  for (size_t length = 1; length <= 24; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (char special : bytes) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        text[at] = special;
        // Specials further on, where a later search starts: right after the
        // byte, and in the next word or the last eight read again.
        if (at + 1 < length) text[at + 1] = '"';
        if (at + 9 < length) text[at + 9] = '\r';
        std::string where = std::to_string(length) + "/" + std::to_string(at) + "/" +
                            std::to_string(static_cast<unsigned char>(special));
        lspx::DataCheck kind;
        EXPECT_EQ(WriteField(lspx::FileFormat::kCsv, text, &kind), csv(text)) << where;
        EXPECT_EQ(WriteField(lspx::FileFormat::kHtml, text, &kind),
                  "<td>" + html(text) + "</td>")
            << where;
        EXPECT_EQ(WriteField(lspx::FileFormat::kTsv, text, &kind), tsv(text)) << where;
        EXPECT_EQ(kind.has_value(), tsv(text) != text) << where;
      }
    }
  }
}

// A page's title is text of the page's character set; what the set cannot hold
// is a character reference, which every reader takes back as it was.
TEST(HtmlText, EscapesAndRefersToWhatTheCharacterSetCannotHold) {
  struct Case {
    const char* charset;
    std::string text;
    std::string html;
  } cases[] = {
      {"UTF-8", "t<1> & \"q\"", "t&lt;1&gt; &amp; &quot;q&quot;"},
      {"UTF-8", "two\r\nlines", "two&#13;\nlines"},
      {"UTF-8", "Preise \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Preise \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"ISO-8859-1", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "Gr\xFC\xDF &#x20AC;"},
      {"ISO-8859-1", "\xF0\x9F\x98\x80<", "&#x1F600;&lt;"},
      {"WINDOWS-1252", "\xE2\x82\xAC\xC5\x81", "\x80&#x141;"},
      {"ISO-8859-1",
       "a\xFF"
       "b",
       "a&#xFFFD;b"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<lspx::Charset> charset;
    ASSERT_TRUE(lspx::Charset::Open(c.charset, &charset).ok());
    EXPECT_EQ(lspx::HtmlText(c.text, charset.get()), c.html)
        << c.charset << " " << c.text;
  }
}

TEST(OutputFile, TargetChangesOnlyOnCommit) {
  TempDir dir;
  std::string target = dir.Write("out.csv", "old contents\n");
  chmod(target.c_str(), 0640);
  {
    std::unique_ptr<lspx::OutputFile> file;
    ASSERT_TRUE(lspx::OutputFile::Create(target, &file).ok());
    file->Append("new, never committed\n");
    ASSERT_TRUE(file->Flush(true).ok());
  }
  EXPECT_EQ(dir.Read("out.csv"), "old contents\n");
  EXPECT_EQ(std::system(("test $(ls " + dir.path() + " | wc -l) -eq 1").c_str()), 0)
      << "the file beside the target was left behind";

  std::unique_ptr<lspx::OutputFile> file;
  ASSERT_TRUE(lspx::OutputFile::Create(target, &file).ok());
  file->Append("new\n");
  ASSERT_TRUE(file->Commit().ok());
  EXPECT_EQ(dir.Read("out.csv"), "new\n");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Replacing a file takes only its folder's permission; a download asks for the
// file's own as well, for the user who runs it. Root may write any file, so as root
// a child that has become another user makes the attempt.
TEST(OutputFile, AFileTheUserMayNotWriteIsNotReplaced) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  std::string target = dir.Write("out.csv", "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  std::string expected = "PC file " + target +
                         " cannot be written: Permission denied; the file was left as it "
                         "was.";
  // 0 when refused as expected, 1 when replaced, 2 for another failure.
  auto attempt = [&]() {
    std::unique_ptr<lspx::OutputFile> file;
    lspx::Status status = lspx::OutputFile::Create(target, &file);
    if (!status.ok()) return status.message() == expected ? 0 : 2;
    file->Append("new\n");
    return file->Commit().ok() ? 1 : 2;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(attempt(), 0);
  } else {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(dir.Read("out.csv"), "old\n");
}

TEST(OutputFile, DirectoryThatDoesNotExistFails) {
  std::unique_ptr<lspx::OutputFile> created;
  lspx::Status status = lspx::OutputFile::Create("/nonexistent/out.csv", &created);
  EXPECT_EQ(status.kind(), lspx::FailureKind::kPcFile);
  EXPECT_EQ(status.message(),
            "PC file /nonexistent/out.csv cannot be written: No such file or directory; "
            "the file was left as it was.");
}

}  // namespace
