#include "engine/pcfile/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(IsValidUtf8, AcceptsOnlyWellFormedText) {
  EXPECT_TRUE(lspx::IsValidUtf8("", 0));
  EXPECT_TRUE(lspx::IsValidUtf8("plain ascii, longer than eight bytes", 36));
  EXPECT_TRUE(lspx::IsValidUtf8("J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80", 16));
  const char* const bad[] = {
      "\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abcdefgh\xFF"};
  for (const char* text : bad)
    EXPECT_FALSE(lspx::IsValidUtf8(text, std::strlen(text))) << text;
  // Each at every place of the words read eight bytes at a time, ASCII around it.
  const char* const good[] = {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (size_t at = 0; at <= 17; ++at) {
    std::string before(at, 'a'), after(17 - at, 'b');
    for (const char* text : good) {
      std::string whole = before + text + after;
      EXPECT_TRUE(lspx::IsValidUtf8(whole.data(), whole.size())) << at << text;
    }
    for (const char* text : bad) {
      std::string whole = before + text + after;
      EXPECT_FALSE(lspx::IsValidUtf8(whole.data(), whole.size())) << at << text;
    }
  }
}

// Well-formed UTF-8 decoded the long way: a lead byte, its continuation bytes,
// and a code point in the range of its length, no surrogate, at most U+10FFFF.
bool DecodesWhole(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t more = lead < 0x80       ? 0
                  : lead >> 5 == 6  ? 1
                  : lead >> 4 == 14 ? 2
                  : lead >> 3 == 30 ? 3
                                    : 9;
    if (more == 9 || i + more >= text.size()) return false;
    uint32_t code = more == 0 ? lead : lead & (0x3Fu >> more);
    for (size_t k = 1; k <= more; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 2) return false;
      code = code << 6 | (next & 0x3Fu);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return false;
    i += more + 1;
  }
  return true;
}

// Text is read eight bytes at a time: every sequence, well-formed or not, decides
// alike wherever it stands, alone or cut short, among ASCII of any length.
TEST(IsValidUtf8, DecidesAsDecodingWouldAtEveryPlace) {
  const std::string sequences[] = {"\xC3\xBC",
                                   "\xE2\x82\xAC",
                                   "\xF0\x9F\x98\x80",
                                   "\xED\x9F\xBF",
                                   "\xF4\x8F\xBF\xBF",
                                   "\xC2\x80",
                                   "\xEF\xBF\xBD",
                                   std::string(1, '\0'),
                                   "\xC0\xAF",
                                   "\xC1\xBF",
                                   "\xE0\x80\xAF",
                                   "\xE0\x9F\xBF",
                                   "\xF0\x80\x80\xAF",
                                   "\xF0\x8F\xBF\xBF",
                                   "\xED\xA0\x80",
                                   "\xED\xBF\xBF",
                                   "\xF4\x90\x80\x80",
                                   "\xF5\x80\x80\x80",
                                   "\x80",
                                   "\xBF",
                                   "\xFE",
                                   "\xFF",
                                   "\xC3\xC3",
                                   "\xE2\x82\x41"};
  for (const std::string& sequence : sequences) {
    for (size_t cut = 1; cut <= sequence.size(); ++cut) {
      std::string piece = sequence.substr(0, cut);
      for (size_t length = 0; length <= 20; ++length) {
        for (size_t at = 0; at <= length; ++at) {
          std::string text(length, 'a');
          text.insert(at, piece);
          bool valid = DecodesWhole(text);
          EXPECT_EQ(lspx::IsValidUtf8(text.data(), text.size()), valid)
              << length << "/" << at << "/" << cut << " of " << sequence.size();
          // And after a character beyond ASCII earlier in the same word.
          std::string after = "\xC3\xA9" + text;
          EXPECT_EQ(lspx::IsValidUtf8(after.data(), after.size()), valid)
              << length << "/" << at;
        }
      }
    }
  }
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
  EXPECT_EQ(
      unknown.message(),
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
  for (const char* name :
       {"ISO-2022-JP", "iso-2022-jp-2", "ISO-2022-CN", "ISO-2022-CN-EXT"}) {
    std::unique_ptr<lspx::Charset> charset;
    lspx::Status status = lspx::Charset::Open(name, &charset);
    EXPECT_EQ(status.message(),
              std::string("Charset \"") + name +
                  "\" shifts between states, so its ASCII bytes also stand inside other "
                  "characters; use UTF-8 or a character set without shifts.");
  }
}

TEST(Charset, RefusesOptionsThatChangeOrDropCharacters) {
  // iconv takes options after a set's name; "//TRANSLIT" wrote "l" for U+0142
  // and "//IGNORE" left characters out, where a transfer must report each of them.
  for (const char* name :
       {"ISO-8859-1//TRANSLIT", "iso-8859-1//translit", "CP1252//IGNORE",
        "ISO-8859-1//TRANSLIT,IGNORE", "ISO-8859-1///TRANSLIT", "ISO-8859-1/ /TRANSLIT",
        "ISO-10646/UTF8//TRANSLIT", "BS_4730//TRANSLIT"}) {
    std::unique_ptr<lspx::Charset> charset;
    lspx::Status status = lspx::Charset::Open(name, &charset);
    EXPECT_EQ(status.message(),
              std::string("Charset \"") + name +
                  "\" carries iconv options, which change or leave out characters the "
                  "set cannot hold; name the character set alone, so that each such "
                  "value is reported.")
        << name;
  }
  // Names as iconv --list writes them end in slashes and carry no options.
  for (const char* name : {"ISO-8859-1//", "ISO_8859-1:1987//", "ISO-10646/UTF8/"}) {
    std::unique_ptr<lspx::Charset> charset;
    EXPECT_TRUE(lspx::Charset::Open(name, &charset).ok()) << name;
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
                        {"CP1255", "\xE0", "\xD7\x90"},  // alef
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

namespace {

// What iconv itself makes of `data`: the whole text at once, then a flush; on a
// character that cannot be converted, `replacement` (or the end, when null) and on
// after that one UTF-8 character.
bool ThroughIconv(const char* to, const char* from, const std::string& data,
                  const char* replacement, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to << " " << from;
  char* in = const_cast<char*>(data.data());
  size_t in_left = data.size();
  bool clean = true;
  std::vector<char> buffer(data.size() * 4 + 16);
  while (in_left > 0) {
    char* next = buffer.data();
    size_t out_left = buffer.size();
    size_t result = iconv(cd, &in, &in_left, &next, &out_left);
    out->append(buffer.data(), static_cast<size_t>(next - buffer.data()));
    if (result != static_cast<size_t>(-1)) continue;
    clean = false;
    if (replacement == nullptr) break;
    *out += replacement;
    size_t skip = 1;
    while (skip < in_left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
      ++skip;
    in += skip;
    in_left -= skip;
  }
  char* next = buffer.data();
  size_t out_left = buffer.size();
  iconv(cd, nullptr, nullptr, &next, &out_left);
  out->append(buffer.data(), static_cast<size_t>(next - buffer.data()));
  iconv_close(cd);
  return clean;
}

std::string Utf8Of(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Single-byte sets go through tables; every byte and every character must come out
// exactly as iconv gives them: bytes that the set leaves undefined fail an upload's
// field, characters it cannot hold become '?' and fail the download's field.
TEST(Charset, TablesGiveWhatIconvGives) {
  struct Case {
    const char* name;
    bool single_byte;
    int undefined;  // a byte the set leaves undefined, or -1
  };
  const Case cases[] = {{"ISO-8859-1", true, -1},
                        {"ISO-8859-2", true, -1},
                        {"ISO-8859-3", true, 0xA5},
                        {"WINDOWS-1252", true, 0x81},
                        {"KOI8-R", true, -1},
                        {"CP437", true, -1},
                        {"ISO-8859-7", true, 0xAE},
                        {"CP1258", false, -1},
                        // ASCII's delimiters and quotes, but other characters at a few
                        // bytes below 0x80: '#' is the pound sign, 0x02 a letter.
                        {"BS_4730", false, -1},
                        {"VISCII", false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<lspx::Charset> charset;
    ASSERT_TRUE(lspx::Charset::Open(c.name, &charset).ok());
    EXPECT_EQ(charset->is_single_byte(), c.single_byte);
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) {
      std::string one(1, static_cast<char>(byte)), ours, theirs;
      bool clean = ThroughIconv("UTF-8", c.name, one, nullptr, &theirs);
      EXPECT_EQ(charset->ToUtf8(one.data(), 1, &ours), clean) << byte;
      if (clean) {
        EXPECT_EQ(ours, theirs) << byte;
        every_byte += one;
      }
    }
    if (c.undefined >= 0) {
      std::string field = "ab";
      field += static_cast<char>(c.undefined);
      std::string out;
      EXPECT_FALSE(charset->ToUtf8(field.data(), field.size(), &out));
    }
    // Every defined byte in one field, as a PC file gives them.
    std::string ours, theirs;
    EXPECT_TRUE(ThroughIconv("UTF-8", c.name, every_byte, nullptr, &theirs));
    EXPECT_TRUE(charset->ToUtf8(every_byte.data(), every_byte.size(), &ours));
    EXPECT_EQ(ours, theirs);

    // Every character of the plane and a few beyond, each between ASCII letters,
    // and invalid UTF-8, which iconv also refuses.
    std::string text;
    for (uint32_t ch = 0; ch < 0x10000; ch += (ch < 0x3000 ? 1 : 7)) {
      if (ch >= 0xD800 && ch <= 0xDFFF) continue;
      text += 'a';
      text += Utf8Of(ch);
    }
    text += 'x';
    text += Utf8Of(0x1F600);
    text += 'y';
    text += Utf8Of(0x10000);
    std::string expected, got;
    bool clean = ThroughIconv(c.name, "UTF-8", text, "?", &expected);
    EXPECT_EQ(charset->FromUtf8(text.data(), text.size(), &got), clean);
    EXPECT_FALSE(clean);  // no single-byte set holds all of them
    EXPECT_EQ(got, expected);
    const std::string invalid = "ok \xC3(\xFF\xE2\x82 end";
    expected.clear();
    got.clear();
    clean = ThroughIconv(c.name, "UTF-8", invalid, "?", &expected);
    EXPECT_EQ(charset->FromUtf8(invalid.data(), invalid.size(), &got), clean);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace

namespace {

// The formatting threads of a download each open the set and convert at once: the
// first of them reads the shared tables while the others wait, and every one gives
// iconv's bytes. (A set no other test opens, so that the first use happens here.)
TEST(Charset, ThreadsOfOneSetShareTheirTables) {
  const char* const name = "CP850";
  std::string text;
  for (uint32_t ch = 0x20; ch < 0x2600; ch += 3) {
    text += 'a';
    text += Utf8Of(ch);
  }
  std::string expected;
  bool clean = ThroughIconv(name, "UTF-8", text, "?", &expected);
  std::string bytes;
  for (int byte = 0x20; byte < 256; ++byte) bytes += static_cast<char>(byte);
  std::string decoded;
  ASSERT_TRUE(ThroughIconv("UTF-8", name, bytes, nullptr, &decoded));

  constexpr int kThreads = 4;
  std::unique_ptr<lspx::Charset> charsets[kThreads];
  std::string encoded_by[kThreads], decoded_by[kThreads];
  bool clean_by[kThreads] = {}, decoded_clean_by[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (!lspx::Charset::Open(name, &charsets[i]).ok()) return;
      clean_by[i] = charsets[i]->FromUtf8(text.data(), text.size(), &encoded_by[i]);
      decoded_clean_by[i] =
          charsets[i]->ToUtf8(bytes.data(), bytes.size(), &decoded_by[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(charsets[i], nullptr);
    EXPECT_TRUE(charsets[i]->is_single_byte());
    EXPECT_EQ(clean_by[i], clean);
    EXPECT_EQ(encoded_by[i], expected);
    EXPECT_TRUE(decoded_clean_by[i]);
    EXPECT_EQ(decoded_by[i], decoded);
  }
}

}  // namespace
