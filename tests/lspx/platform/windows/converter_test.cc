// The character sets through the Windows code pages: the same names and refusals as
// on Linux, and nothing replaced unseen either way.
#include "engine/platform/converter.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "engine/pcfile/charset.h"

namespace {

// Checks conversions both ways between UTF-8 and the Windows code pages. Most tests go through
// ConvertOnce, which opens a converter for a pair of sets, runs one Convert over the whole input,
// flushes if that finished, and hands back the result, the bytes written and the bytes taken in
// this struct. The shift test drives Convert and Flush by hand, because it must see what each of
// them writes. The last two tests go one layer up, to lspx::Charset, and hold its refusal messages
// and its replacement character. Cases that need a code page the system may lack are skipped by
// way of Served.
struct Converted {
  lspx::Converter::Result result;
  std::string out;
  size_t used;  // input bytes taken
};

// Converts in with a single Convert call into a buffer of room bytes. Convert moves the two
// pointers and lowers the two counts as it goes, so what it took and wrote is read off the counts
// afterwards. A small room is how a test brings about kOutputFull.
Converted ConvertOnce(const std::string& to, const std::string& from,
                      const std::string& in, size_t room = 64) {
  std::unique_ptr<lspx::Converter> converter;
  EXPECT_TRUE(lspx::Converter::Open(to, from, &converter)) << from << " to " << to;
  // EXPECT_TRUE reports a failed Open but does not leave the function, so the null converter is
  // caught here before it is used.
  if (converter == nullptr) return {lspx::Converter::Result::kInvalid, "", 0};
  std::string buffer(room, '\0');
  const char* next_in = in.data();
  size_t in_left = in.size();
  char* next_out = buffer.data();
  size_t out_left = room;
  lspx::Converter::Result result =
      converter->Convert(&next_in, &in_left, &next_out, &out_left);
  // Flush belongs only after a finished conversion. After kInvalid, kIncomplete or kOutputFull the
  // output must show just what Convert itself wrote.
  if (result == lspx::Converter::Result::kDone) converter->Flush(&next_out, &out_left);
  // The buffer was filled with room zero bytes, so it is cut to the part written: with room 64 and
  // out_left 59 that is 5 bytes.
  return {result, buffer.substr(0, room - out_left), in.size() - in_left};
}

// Wine has no code page for some sets that Windows has.
bool Served(UINT code_page) { return IsValidCodePage(code_page) != 0; }

TEST(WindowsConverter, RoundTripsThroughCodePages) {
  struct Case {
    const char* set;
    // The UTF-16LE case gives its length, 4, because the text holds a zero byte that would
    // otherwise end it: 61 00 is "a" and AC 20 is U+20AC, low byte first.
    std::string encoded, utf8;
  } cases[] = {
      {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"latin1", "\xFF", "\xC3\xBF"},
      {"WINDOWS-1252", "\x80 5", "\xE2\x82\xAC 5"},
      {"CP437", "\x9B", "\xC2\xA2"},
      {"ISO-8859-7", "\xE1", "\xCE\xB1"},
      {"SHIFT_JIS", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"GB18030", "\x81\x30\x81\x30", "\xC2\x80"},
      {"UTF-16LE", std::string("a\0\xAC\x20", 4), "a\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // 54936 is the code page number of GB18030; without it the converter could not be opened and
    // the case would fail for a reason of the system's.
    if (std::string(c.set) == "GB18030" && !Served(54936)) continue;
    Converted up = ConvertOnce("UTF-8", c.set, c.encoded);
    EXPECT_EQ(up.result, lspx::Converter::Result::kDone);
    EXPECT_EQ(up.out, c.utf8);
    // The way back starts from the expected UTF-8, not from up.out, so a fault in one direction
    // does not show up as one in the other.
    Converted down = ConvertOnce(c.set, "UTF-8", c.utf8);
    EXPECT_EQ(down.result, lspx::Converter::Result::kDone);
    EXPECT_EQ(down.out, c.encoded);
  }
}

TEST(WindowsConverter, StopsAtWhatCannotBeConvertedAndAtAnEndInsideACharacter) {
  using R = lspx::Converter::Result;
  struct Case {
    const char* name;
    const char *to, *from;
    std::string in;
    R result;
    std::string out;
    // Input is counted up to the start of the character that stopped the conversion, not into it:
    // for "ab\x93" the two letters are taken and the lone lead byte stays, so used is 2.
    size_t used;
  } cases[] = {
      // Upload: bytes that are no character of the set.
      {"a lead byte without its trail", "UTF-8", "SHIFT_JIS", "a\x81\x20z", R::kInvalid,
       "a", 1},
      {"invalid UTF-8", "ISO-8859-1", "UTF-8", "ab\xC3(", R::kInvalid, "ab", 2},
      {"a lead byte at the end", "UTF-8", "SHIFT_JIS", "ab\x93", R::kIncomplete, "ab", 2},
      {"UTF-8 cut short", "ISO-8859-1", "UTF-8", "\xC3\xA9\xE2\x82", R::kIncomplete,
       "\xE9", 2},
      // Download: a character the set cannot hold, which Windows would write as its
      // default character or as a look-alike ("best fit": a for a with macron).
      {"the default character", "WINDOWS-1252", "UTF-8", "x\xE6\x97\xA5", R::kInvalid,
       "x", 1},
      {"a best-fit look-alike", "WINDOWS-1252", "UTF-8", "x\xC4\x81y", R::kInvalid, "x",
       1},
      {"a character beyond ISO-8859-1", "ISO-8859-1", "UTF-8", "\xE2\x82\xAC",
       R::kInvalid, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Converted got = ConvertOnce(c.to, c.from, c.in);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.used, c.used);
  }
}

// The whole text needs 5 bytes of UTF-8, one for "a" and two for each E9, but there is room for 4.
// After "a" and the first E9 one byte is free, which must stay unused rather than take half a
// character, so 3 bytes are written and 2 input bytes taken.
TEST(WindowsConverter, AFullOutputTakesWholeCharactersOnly) {
  Converted got = ConvertOnce("UTF-8", "ISO-8859-1", "a\xE9\xE9", 4);
  EXPECT_EQ(got.result, lspx::Converter::Result::kOutputFull);
  EXPECT_EQ(got.out, "a\xC3\xA9");
  EXPECT_EQ(got.used, 2u);
}

TEST(WindowsConverter, AShiftingSetWritesItsShiftBackOnFlush) {
  if (!Served(50220)) GTEST_SKIP() << "this system has no ISO-2022-JP code page (50220)";
  std::unique_ptr<lspx::Converter> converter;
  ASSERT_TRUE(lspx::Converter::Open("ISO-2022-JP", "UTF-8", &converter));
  std::string in = "\xE6\x97\xA5";
  const char* next_in = in.data();
  size_t in_left = in.size();
  char buffer[32];
  char* next_out = buffer;
  size_t out_left = sizeof buffer;
  ASSERT_EQ(converter->Convert(&next_in, &in_left, &next_out, &out_left),
            lspx::Converter::Result::kDone);
  // ESC $ B switches to the two-byte Japanese set, and "F|" is the one character in it. The switch
  // back to ASCII must not be here yet, since more Japanese text could follow in a later call.
  EXPECT_EQ(std::string(buffer, next_out), "\x1B$BF|");
  // Marks where Convert stopped, so that the bytes Flush adds can be compared on their own.
  char* converted = next_out;
  ASSERT_EQ(converter->Flush(&next_out, &out_left), lspx::Converter::Result::kDone);
  EXPECT_EQ(std::string(converted, next_out), "\x1B(B");
}

TEST(WindowsConverter, NamesOutsideTheTableAreUnknown) {
  std::unique_ptr<lspx::Converter> converter;
  // The names tried include an empty one, a known name with an iconv suffix, and a bare code page
  // number; the last shows that numbers are not passed through to Windows.
  for (const char* name : {"KLINGON-1", "", "ISO-8859-1//TRANSLIT", "1252"}) {
    EXPECT_FALSE(lspx::Converter::Open("UTF-8", name, &converter)) << name;
  }
  EXPECT_EQ(converter, nullptr);
}

// The refusals users see are the Linux ones, word for word.
TEST(WindowsConverter, CharsetRefusesAsOnLinux) {
  struct Case {
    const char* name;
    // Starts with the closing quote of the name, as the expected message is put together from the
    // opening words, the name and this.
    const char* why;
  } cases[] = {
      {"KLINGON-1", "\" is not a character set known here (see iconv --list)."},
      {"ISO-2022-JP",
       "\" shifts between states, so its ASCII bytes also stand inside other characters; "
       "use UTF-8 or a character set without shifts."},
      {"EBCDIC-US",
       "\" does not write ASCII characters as single bytes; use UTF-8 or a single-byte "
       "character set."},
      {"UTF-16LE",
       "\" does not write ASCII characters as single bytes; use UTF-8 or a single-byte "
       "character set."},
  };
  for (const Case& c : cases) {
    // Where the system lacks the code page (Wine lacks 50220) the set is unknown.
    if (std::string(c.name) == "ISO-2022-JP" && !Served(50220)) continue;
    std::unique_ptr<lspx::Charset> charset;
    lspx::Status status = lspx::Charset::Open(c.name, &charset);
    EXPECT_EQ(status.message(), std::string("Charset \"") + c.name + c.why);
  }
}

// A character the set lacks makes FromUtf8 return false, yet the output is still filled, with "?"
// in its place. The length passed counts UTF-8 bytes: 3 for one Japanese character, and 3 again
// for "a" with the two-byte U+0101.
TEST(WindowsConverter, CharsetReportsWhatADownloadCannotWrite) {
  std::unique_ptr<lspx::Charset> charset;
  ASSERT_TRUE(lspx::Charset::Open("SHIFT_JIS", &charset).ok());
  std::string out;
  EXPECT_TRUE(charset->FromUtf8("\xE6\x97\xA5", 3, &out));
  EXPECT_EQ(out, "\x93\xFA");
  out.clear();
  // U+0101 has a best fit in Shift_JIS on Windows; here it is an error, written "?".
  EXPECT_FALSE(charset->FromUtf8("a\xC4\x81", 3, &out));
  EXPECT_EQ(out, "a?");
}

}  // namespace
