#include "engine/charset.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(IsValidUtf8, AcceptsOnlyWellFormedText) {
  EXPECT_TRUE(lspx::IsValidUtf8("", 0));
  EXPECT_TRUE(lspx::IsValidUtf8("plain ascii, longer than eight bytes", 36));
  EXPECT_TRUE(lspx::IsValidUtf8("J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80", 16));
  const char* const bad[] = {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                             "abcdefgh\xFF"};
  for (const char* text : bad) EXPECT_FALSE(lspx::IsValidUtf8(text, std::strlen(text))) << text;
}

TEST(Charset, SingleByteSetsConvertBothWays) {
  std::unique_ptr<lspx::Charset> latin1;
  ASSERT_TRUE(lspx::Charset::Open("ISO-8859-1", &latin1).ok());
  EXPECT_FALSE(latin1->is_utf8());
  std::string utf8;
  EXPECT_TRUE(latin1->ToUtf8("J\xFCrgen", 6, &utf8));
  EXPECT_EQ(utf8, "J\xC3\xBCrgen");
  std::string back;
  EXPECT_TRUE(latin1->FromUtf8(utf8.data(), utf8.size(), &back));
  EXPECT_EQ(back, "J\xFCrgen");
  // The euro sign is not in Latin-1: it becomes '?' and the result says so.
  std::string lossy;
  EXPECT_FALSE(latin1->FromUtf8("5 \xE2\x82\xAC!", 6, &lossy));
  EXPECT_EQ(lossy, "5 ?!");
}

TEST(Charset, Utf8IsCheckedNotConverted) {
  std::unique_ptr<lspx::Charset> utf8;
  ASSERT_TRUE(lspx::Charset::Open("utf-8", &utf8).ok());
  EXPECT_TRUE(utf8->is_utf8());
  std::string out;
  EXPECT_FALSE(utf8->ToUtf8("bad \xFF", 5, &out));
}

TEST(Charset, RefusesUnknownAndWideSets) {
  std::unique_ptr<lspx::Charset> charset;
  lspx::Status unknown = lspx::Charset::Open("KLINGON-1", &charset);
  EXPECT_EQ(unknown.message(),
            "Charset \"KLINGON-1\" is not a character set known here (see iconv --list).");
  lspx::Status wide = lspx::Charset::Open("UTF-16LE", &charset);
  EXPECT_EQ(wide.message(),
            "Charset \"UTF-16LE\" does not write ASCII characters as single bytes; use "
            "UTF-8 or a single-byte character set.");
}

}  // namespace

namespace {

TEST(Charset, RefusesSetsThatShift) {
  // Their ASCII bytes also stand inside shifted characters, where a delimiter or a
  // quote would be found in the middle of a character.
  for (const char* name : {"ISO-2022-JP", "iso-2022-jp-2", "ISO-2022-CN", "ISO-2022-CN-EXT"}) {
    std::unique_ptr<lspx::Charset> charset;
    lspx::Status status = lspx::Charset::Open(name, &charset);
    EXPECT_EQ(status.message(),
              std::string("Charset \"") + name +
                  "\" shifts between states, so its ASCII bytes also stand inside other "
                  "characters; use UTF-8 or a character set without shifts.");
  }
}

TEST(Charset, KeepsTheLastCharacterOfSetsThatCombine) {
  // These converters hold a character back until they see whether a combining mark
  // follows; the end of a field must still give it.
  struct Case {
    const char* name;
    const char* bytes;
    const char* utf8;
  };
  const Case cases[] = {{"CP1258", "abc", "abc"},
                        {"CP1258", "\xE1", "\xC3\xA1"},  // a with acute
                        {"CP1255", "\xE0", "\xD7\x90"},    // alef
                        {"TCVN", "xy", "xy"}};
  for (const Case& c : cases) {
    std::unique_ptr<lspx::Charset> charset;
    ASSERT_TRUE(lspx::Charset::Open(c.name, &charset).ok()) << c.name;
    std::string out;
    EXPECT_TRUE(charset->ToUtf8(c.bytes, std::strlen(c.bytes), &out)) << c.name;
    EXPECT_EQ(out, c.utf8) << c.name;
    std::string back;
    EXPECT_TRUE(charset->FromUtf8(out.data(), out.size(), &back)) << c.name;
    EXPECT_EQ(back, c.bytes) << c.name;
  }
}

}  // namespace
