/*
 * Writes small zip packages to a temporary directory, opens them as an XlsxPackage and compares
 * the elements parsed, or the failure's text, word for word. Parse takes a part the whole way:
 * zip, file, Open, then ParsePart into a Recorder that turns the parser's calls back into text.
 * The first test instead drives an XmlPart itself, as only there does the Recorder have a part to
 * pause. The last test calls Open directly, since its files fail before a part can be asked for.
 */
#include "engine/pcfile/xlsx_package.h"

#include <gtest/gtest.h>

#include <cstring>

#include "temp_dir.h"
#include "xlsx_files.h"

namespace {

using lspx::XlsxLimits;
using lspx::XlsxPackage;

// Keeps the elements it is given, pausing the parse after each <row>.
class Recorder : public lspx::XmlHandler {
 public:
  void Start(const char* name, const char** attributes) override {
    seen += std::string("<") + name;
    // The list alternates names and values and ends with a null name, hence the step of two.
    for (; attributes[0] != nullptr; attributes += 2)
      seen += std::string(" ") + attributes[0] + "=" + attributes[1];
    seen += ">";
  }
  void End(const char* name) override {
    seen += std::string("</") + name + ">";
    // With no part set, as in Parse, nothing pauses and ParsePart runs to the end in one go.
    if (std::strcmp(name, "row") == 0 && part != nullptr) part->Pause();
  }
  // Appends, because a parser may hand over one run of text in several calls, and goes by the
  // length rather than a closing null.
  void Text(const char* data, int length) override { seen.append(data, length); }
  std::string seen;
  // Not owned. It can only be set after OpenPart, which itself needs the handler.
  lspx::XmlPart* part = nullptr;
};

// Gives "" for success, so that a test can compare one string for both outcomes.
std::string Open(const std::string& path, const XlsxLimits& limits,
                 std::unique_ptr<XlsxPackage>* package) {
  lspx::Status status = XlsxPackage::Open(path, limits, package);
  return status.ok() ? "" : status.message();
}

// What parsing part `name` of a zip of `parts` gives, or its failure's message
// after "PC file <path>" and ", " or " is not an xlsx file that can be read: ".
std::string Parse(const xlsx_files::Parts& parts, const std::string& name,
                  const XlsxLimits& limits = XlsxLimits()) {
  TempDir dir;
  std::string path = dir.Write("in.xlsx", xlsx_files::Zip(parts));
  std::unique_ptr<XlsxPackage> package;
  std::string failure = Open(path, limits, &package);
  Recorder recorder;
  if (failure.empty()) {
    lspx::Status status = package->ParsePart(name, &recorder);
    if (status.ok()) return recorder.seen;
    failure = status.message();
  }
  // The temporary path differs between runs, so the text up to its end is cut off; the message
  // must name the path for this to work.
  failure = failure.substr(failure.find(path) + path.size());
  // Only one opening is removed: "PC file <path>, it has no part q.xml." becomes "it has no part
  // q.xml.". With neither opening the rest is returned as it stands.
  for (std::string start : {", ", " is not an xlsx file that can be read: "}) {
    if (failure.compare(0, start.size(), start) == 0) return failure.substr(start.size());
  }
  return failure;
}

TEST(XlsxPackage, ReadsAPartInPausesNamespacesDropped) {
  TempDir dir;
  // The carriage return is written as &#13; because XML turns a literal one into a line feed
  // before the handler sees it.
  std::string xml =
      "<x:sheetData xmlns:x=\"urn:main\" xmlns:r=\"urn:r\"><x:row r:id=\"1\">a&amp;b"
      "</x:row><x:row>&#13;</x:row></x:sheetData>";
  std::unique_ptr<XlsxPackage> package;
  ASSERT_EQ(Open(dir.Write("in.xlsx", xlsx_files::Zip({{"xl/Sheet.xml", xml}})),
                 XlsxLimits(), &package),
            "");
  EXPECT_TRUE(package->Has("XL/sheet.XML"));  // part names know no case
  EXPECT_FALSE(package->Has("xl/other.xml"));
  Recorder recorder;
  std::unique_ptr<lspx::XmlPart> part;
  ASSERT_TRUE(package->OpenPart("xl/sheet.xml", &recorder, &part).ok());
  // Must come before the first Parse: without it End would not pause and the first call would run
  // past the first row.
  recorder.part = part.get();
  lspx::Status status;
  // Parse gives true when it stopped at a pause and false when the part is over; the status then
  // tells a clean end from a failure.
  ASSERT_TRUE(part->Parse(&status));
  EXPECT_EQ(recorder.seen, "<sheetData><row id=1>a&b</row>");
  ASSERT_TRUE(part->Parse(&status));
  EXPECT_EQ(recorder.seen, "<sheetData><row id=1>a&b</row><row>\r</row>");
  EXPECT_FALSE(part->Parse(&status));
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(recorder.seen, "<sheetData><row id=1>a&b</row><row>\r</row></sheetData>");
}

TEST(XlsxPackage, HostileAndDamagedPartsFailTheirParse) {
  struct Case {
    const char* name;
    std::string xml;
    const char* message;  // after "PC file <path>, "
  } cases[] = {
      {"a DOCTYPE", "<!DOCTYPE a><a/>",
       "part p.xml: it has a DOCTYPE, which no spreadsheet part has: it is refused, "
       "entities and all."},
      {"entities that expand",
       "<!DOCTYPE a [<!ENTITY b \"bbbbbbbb\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
       "<a>&c;&c;&c;</a>",
       "part p.xml: it has a DOCTYPE, which no spreadsheet part has: it is refused, "
       "entities and all."},
      {"an external entity",
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
       "part p.xml: it has a DOCTYPE, which no spreadsheet part has: it is refused, "
       "entities and all."},
      {"an undeclared entity", "<a>&e;</a>",
       "part p.xml: its XML is damaged at line 1 (undefined entity)."},
      {"a tag left open", "<a>\n<b></a>",
       "part p.xml: its XML is damaged at line 2 (mismatched tag)."},
      {"no XML", "PK", "part p.xml: its XML is damaged at line 1 (syntax error)."},
      {"nothing", "", "part p.xml: its XML is damaged at line 1 (no element found)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse({{"p.xml", c.xml}}, "p.xml"), c.message);
  }
}

TEST(XlsxPackage, BoundsOnEntriesAndOnAPartsBytes) {
  // The last part is 4000 spaces and the 4 bytes of "<a/>", 4004 in all.
  xlsx_files::Parts parts = {
      {"a", "<a/>"}, {"b", "<b/>"}, {"p.xml", std::string(4000, ' ') + "<a/>"}};
  XlsxLimits limits;
  limits.entries = 2;
  EXPECT_EQ(Parse(parts, "p.xml", limits),
            "it has 3 entries, more than the 2 it may have.");
  // Back to the defaults, so that the three entries pass and only the part's size is tested.
  limits = XlsxLimits();
  limits.part_bytes = 4000;
  EXPECT_EQ(Parse(parts, "p.xml", limits),
            "part p.xml would take 4004 bytes, more than the 4000 a part may take.");
  // A part of exactly the bound is accepted; the bound is the largest size allowed, not the first
  // refused.
  limits.part_bytes = 4004;
  EXPECT_EQ(Parse(parts, "p.xml", limits), "<a></a>");
  EXPECT_EQ(Parse(parts, "q.xml"), "it has no part q.xml.");
}

TEST(XlsxPackage, FilesThatAreNoZip) {
  TempDir dir;
  // Zip ends with a 22-byte end record. Cutting 10 bytes leaves 12 of it, so no complete record is
  // left to find the directory by.
  std::string zip = xlsx_files::Zip({{"p.xml", "<a/>"}});
  struct Case {
    const char* name;
    std::string data;
    const char* why;
  } cases[] = {
      {"text", "id,name\r\n1,Ann\r\n", "it is no zip package (Not a zip archive)"},
      {"empty", "", "it is no zip package (Not a zip archive)"},
      {"cut short", zip.substr(0, zip.size() - 10),
       "it is no zip package (Not a zip archive)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<XlsxPackage> package;
    std::string path = dir.Write("in.xlsx", c.data);
    EXPECT_EQ(
        Open(path, XlsxLimits(), &package),
        "PC file " + path + " is not an xlsx file that can be read: " + c.why + ".");
    // A failed Open must leave the caller's pointer null.
    EXPECT_EQ(package, nullptr);
  }
  std::unique_ptr<XlsxPackage> package;
  // A file that is not there is told apart from one with the wrong content: "cannot be read", not
  // "is not an xlsx file".
  EXPECT_EQ(Open(dir.File("missing.xlsx"), XlsxLimits(), &package),
            "PC file " + dir.File("missing.xlsx") + " cannot be read: No such file.");
}

}  // namespace
