/*
 * Runs lspx::ReadIni over INI texts and checks two results: the calls it makes on its handler,
 * which Recorder turns into one log text, and the line number it returns. A table of short texts
 * covers sections, keys, comments, indented lines and lines that are no INI; a second test covers
 * a value of 3 MiB with a NUL in it. Each text gets a Recorder of its own, since the log only
 * grows.
 */
#include "engine/core/ini_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes down what the reader reports, one line each: "2 [name|after]" for a
// section, "3 section/name=value" for a key and "4 section/name+=value" for an
// indented line that goes on with it.
class Recorder final : public lspx::IniHandler {
 public:
  void OnSection(int line, std::string_view name, std::string_view after) override {
    // The bar shows an empty `after` as well, and blanks stay visible: "[ PC File ]" is logged as
    // "1 [ PC File |]".
    log += std::to_string(line) + " [" + std::string(name) + "|" + std::string(after) +
           "]\n";
  }
  void OnValue(int line, std::string_view section, std::string_view name,
               std::string_view value, bool continued) override {
    log += std::to_string(line) + " " + std::string(section) + "/" + std::string(name) +
           (continued ? "+=" : "=") + std::string(value) + "\n";
  }
  std::string log;
};

TEST(ReadIni, ReportsEachLineInOrder) {
  struct Case {
    const char* name;
    std::string text;
    const char* log;
    int fault;
  } cases[] = {
      {"empty text", "", "", 0},
      {"sections and keys", "[A]\nx = 1\n[B]\ny=2", "1 [A|]\n2 A/x=1\n3 [B|]\n4 B/y=2\n",
       0},
      {"CR LF and blanks around names and values", "  [A]  \r\n\tx \t=  1 2 \r\n",
       "1 [A|]\n2 A/x=1 2\n", 0},
      {"the name's blanks inside the brackets are kept", "[ PC File ]\n",
       "1 [ PC File |]\n", 0},
      {"text after the first ]", "[A] ; note\n[B][C]\n", "1 [A|; note]\n2 [B|[C]]\n", 0},
      {"comments and blank lines", "; one\n# two\n\n   \n  ; three\n[A]\n", "6 [A|]\n",
       0},
      {"a value runs to the end of its line", "[A]\nq = a ; b # c = d: e\n",
       "1 [A|]\n2 A/q=a ; b # c = d: e\n", 0},
      {"a colon also ends a name", "[A]\nx: 1\nC:\\f = 2\n",
       "1 [A|]\n2 A/x=1\n3 A/C=\\f = 2\n", 0},
      {"an empty value and an empty name", "[A]\nx =\n= 1\n", "1 [A|]\n2 A/x=\n3 A/=1\n",
       0},
      {"indented lines go on with the key above", "[A]\nq = a\n  b = c\n\n\t[d]\n",
       "1 [A|]\n2 A/q=a\n3 A/q+=b = c\n5 A/q+=[d]\n", 0},
      {"comments do not end a value", "[A]\nq = a\n; note\n  b\n",
       "1 [A|]\n2 A/q=a\n4 A/q+=b\n", 0},
      {"a section ends the key; an indented first key starts one",
       "[A]\nq = a\n[B]\n  x = 1\n  [C]\n",
       "1 [A|]\n2 A/q=a\n3 [B|]\n4 B/x=1\n5 B/x+=[C]\n", 0},
      {"an empty name takes no indented line", "[A]\n= 1\n  x = 2\n",
       "1 [A|]\n2 A/=1\n3 A/x=2\n", 0},
      {"keys before any section", "x = 1\n  y\n", "1 /x=1\n2 /x+=y\n", 0},
      {"a byte order mark", "\xEF\xBB\xBF[A]\n", "1 [A|]\n", 0},
      {"a byte order mark only at the start", "[A]\n\xEF\xBB\xBFx = 1\n",
       "1 [A|]\n2 A/\xEF\xBB\xBFx=1\n", 0},
      {"no INI line: the first is named, the rest read", "[A]\nx\n[B\ny = 1\nz\n",
       "1 [A|]\n4 A/y=1\n", 2},
      {"no INI line before any key", "word\n", "", 1},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    EXPECT_EQ(lspx::ReadIni(c.text, &recorder), c.fault) << c.name;
    EXPECT_EQ(recorder.log, c.log) << c.name;
  }
}

// Values are views into the text: a NUL or a long line does not cut them short.
TEST(ReadIni, ValuesAreWholeBytes) {
  std::string value(3 << 20, 'v');
  // The NUL goes in by index, and the later steps join and compare std::string, which carries its
  // length; a C string on the way would end after five bytes.
  value[5] = '\0';
  Recorder recorder;
  EXPECT_EQ(lspx::ReadIni("[A]\nx = " + value + "\n", &recorder), 0);
  EXPECT_EQ(recorder.log, "1 [A|]\n2 A/x=" + value + "\n");
}

}  // namespace
