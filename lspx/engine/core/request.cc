#include "engine/core/request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/ascii.h"
#include "engine/core/ini_reader.h"
#include "engine/pcfile/charset.h"
#include "engine/platform/input_file.h"
#include "engine/platform/path.h"

namespace lspx {

namespace {

// The keys of each section, as written in messages.
struct SectionKeys {
  const char* section;  // lower-case
  const char* title;    // as written
  std::vector<const char*> keys;
};

const SectionKeys kSections[] = {
    {"request", "Request", {"Direction"}},
    {"system", "System", {}},  // the kind of system decides
    {"server", "Server", {"Table", "Query"}},
    {"pc file", "PC File", {"File", "Format", "Header", "Charset", "Delimiter", "Sheet"}},
    {"options", "Options", {"Mode", "DataErrors"}},
};

const SectionKeys* FindSection(const std::string& lower) {
  for (const SectionKeys& section : kSections) {
    if (lower == section.section) return &section;
  }
  return nullptr;
}

std::string KeyList(const SectionKeys& section) {
  std::string list;
  for (size_t i = 0; i < section.keys.size(); ++i) {
    if (i > 0) list += i + 1 == section.keys.size() ? " and " : ", ";
    list += section.keys[i];
  }
  return list;
}

struct Entry {
  std::string value;
  int line;
  std::string name;  // as written
};

// What the parse collects: every key by section, with its line.
struct Parsed final : IniHandler {
  int line = 0;  // the number of the file's last line
  std::map<std::string, std::map<std::string, Entry>> sections;
  std::map<std::string, int> section_lines;
  std::map<std::string, std::string> section_titles;  // as written
  std::string error;
  int error_line = 0;

  void Fail(int at, std::string text) {
    error = std::move(text);
    error_line = at;
  }

  // Where the section starts, for messages about what it lacks; text after its
  // "]" is a fault, as it would be dropped unread.
  void OnSection(int at, std::string_view title, std::string_view after) override {
    std::string name = AsciiLower(title);
    size_t begin = name.find_first_not_of(" \t");
    size_t end = name.find_last_not_of(" \t");
    name = begin == std::string::npos ? "" : name.substr(begin, end - begin + 1);
    if (section_lines.count(name) == 0) section_lines[name] = at;
    if (after.empty() || !error.empty()) return;
    // Appended piece by piece: GCC 12 misreads the joined form as overlapping copies.
    std::string text = "[";
    text += ShownRequestText(title);
    text += "] is followed by \"";
    text += ShownRequestText(after);
    text += "\" on its line; a section line holds only [Name].";
    Fail(at, std::move(text));
  }

  void OnValue(int at, std::string_view section_name, std::string_view key_name,
               std::string_view value, bool continued) override {
    if (!error.empty()) return;
    std::string section = AsciiLower(section_name);
    std::string key = AsciiLower(key_name);
    if (section.empty() && section_lines.count("") == 0) {
      // Before any [Section] line: name this line, not the section it lacks.
      std::string text = "\"";
      text += ShownRequestText(key_name);
      text +=
          "\" comes before any section; each key belongs in one: [Request], [System], "
          "[Server], [PC File] or [Options].";
      Fail(at, std::move(text));
      return;
    }
    auto& keys = sections[section];
    auto found = keys.find(key);
    if (found != keys.end()) {
      // An indented line goes on with the value of the key before it.
      if (continued) {
        found->second.value += "\n";
        found->second.value += value;
        return;
      }
      // Appended piece by piece: g++ 12 warns wrongly (-Wrestrict) about "\"" + string.
      std::string text = "\"";
      text += ShownRequestText(key_name);
      text += "\" is given twice in [" + ShownRequestText(section_name) +
              "] (first on line " + std::to_string(found->second.line) + ").";
      Fail(at, std::move(text));
      return;
    }
    keys[key] = Entry{std::string(value), at, std::string(key_name)};
    section_titles.emplace(section, section_name);
  }
};

class Checker {
 public:
  Checker(const Parsed& parsed, Request* request) : parsed_(parsed), request_(request) {}

  Status Fail(int line, const std::string& text) const {
    return Status::Failure(FailureKind::kRequestFile,
                           RequestPlace(*request_, line) + text);
  }

  const Entry* Find(const char* section, const char* key) const {
    auto keys = parsed_.sections.find(section);
    if (keys == parsed_.sections.end()) return nullptr;
    auto entry = keys->second.find(AsciiLower(key));
    return entry == keys->second.end() ? nullptr : &entry->second;
  }

  // The line to blame for something missing from `section`.
  int SectionLine(const char* section) const {
    auto line = parsed_.section_lines.find(section);
    return line == parsed_.section_lines.end() ? parsed_.line : line->second;
  }

  Status Required(const char* section, const char* title, const char* key,
                  const Entry** entry) const {
    *entry = Find(section, key);
    if (*entry != nullptr && !(*entry)->value.empty()) return Status();
    if (*entry != nullptr) return Fail((*entry)->line, std::string(key) + " is empty.");
    if (parsed_.section_lines.count(section) == 0) {
      return Fail(SectionLine(section), std::string("the file has no [") + title +
                                            "] section; it needs one with " + key + ".");
    }
    return Fail(SectionLine(section), std::string("[") + title + "] has no " + key +
                                          "; add \"" + key + " = ...\".");
  }

  // Matches `entry` against `choices` (case-insensitive); the index of the match.
  Status Choice(const Entry& entry, const char* key, std::vector<const char*> choices,
                int* index) const {
    std::string value = AsciiLower(entry.value);
    std::string list;
    for (size_t i = 0; i < choices.size(); ++i) {
      if (value == choices[i]) {
        *index = static_cast<int>(i);
        return Status();
      }
      if (i > 0) list += i + 1 == choices.size() ? " or " : ", ";
      list += choices[i];
    }
    return Fail(entry.line, std::string(key) + " is \"" + ShownRequestText(entry.value) +
                                "\"; it must be " + list + ".");
  }

  // The first unknown section or key in the file, if any.
  Status UnknownKeys() const {
    int first = 0;
    std::string text;
    auto consider = [&](int line, std::string message) {
      if (first == 0 || line < first) {
        first = line;
        text = std::move(message);
      }
    };
    for (const auto& [section, keys] : parsed_.sections) {
      const SectionKeys* known = FindSection(section);
      if (known == nullptr) {
        auto title = parsed_.section_titles.find(section);
        consider(
            SectionLine(section.c_str()),
            "unknown section [" +
                ShownRequestText(title != parsed_.section_titles.end() ? title->second
                                                                       : section) +
                "]; the sections are [Request], [System], [Server], [PC File] and "
                "[Options].");
        continue;
      }
      if (section == "system") continue;
      for (const auto& [key, entry] : keys) {
        bool listed = false;
        for (const char* name : known->keys) listed = listed || key == AsciiLower(name);
        if (!listed) {
          consider(entry.line, "unknown key \"" + ShownRequestText(entry.name) +
                                   "\" in [" + known->title + "]; its keys are " +
                                   KeyList(*known) + ".");
        }
      }
    }
    return first == 0 ? Status() : Fail(first, text);
  }

 private:
  const Parsed& parsed_;
  Request* request_;
};

// The direction the file's type stands for: .DTF and .TFR download, .DTT and .TTO
// upload. False for any other type.
bool DirectionOfType(const std::string& path, Direction* direction) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < FileNameStart(path)) return false;
  std::string type = AsciiLower(path.substr(dot + 1));
  if (type == "dtf" || type == "tfr") {
    *direction = Direction::kDownload;
    return true;
  }
  if (type == "dtt" || type == "tto") {
    *direction = Direction::kUpload;
    return true;
  }
  return false;
}

// [Request]: the direction, which must agree with the file's type.
Status CheckRequestSection(const Checker& check, Request* request) {
  Direction typed;
  if (!DirectionOfType(request->path, &typed)) {
    return Status::Failure(FailureKind::kRequestFile,
                           "Request file " + request->path +
                               ": its type is not one of the transfer request types "
                               ".DTF, .TFR (downloads), .DTT or .TTO (uploads).");
  }
  const Entry* entry;
  int index;
  Status status = check.Required("request", "Request", "Direction", &entry);
  if (!status.ok()) return status;
  status = check.Choice(*entry, "Direction", {"download", "upload"}, &index);
  if (!status.ok()) return status;
  request->direction = index == 0 ? Direction::kDownload : Direction::kUpload;
  request->direction_line = entry->line;
  if (request->direction != typed) {
    return check.Fail(
        entry->line, std::string("Direction is ") + (index == 0 ? "download" : "upload") +
                         " but the file's type is that of " +
                         (typed == Direction::kDownload ? "a download" : "an upload") +
                         " request; rename the file or change Direction.");
  }
  return Status();
}

// [System]: the kind, and its keys for the kind to read when the system is opened.
Status CheckSystemSection(const Parsed& parsed, const Checker& check, Request* request) {
  const Entry* entry;
  Status status = check.Required("system", "System", "Type", &entry);
  if (!status.ok()) return status;
  request->system_type = AsciiLower(entry->value);
  request->system_line = entry->line;
  for (const auto& [key, value] : parsed.sections.find("system")->second) {
    if (key != "type") request->system[key] = Setting{value.value, value.line};
  }
  return Status();
}

// [Server]: a table, or for a download a query; one of them.
Status CheckServerSection(const Checker& check, Request* request) {
  const Entry* table = check.Find("server", "Table");
  const Entry* query = check.Find("server", "Query");
  if (table != nullptr && query != nullptr) {
    return check.Fail(query->line,
                      "[Server] has both Table and Query; give one of them.");
  }
  if (table == nullptr && query == nullptr) {
    return check.Fail(check.SectionLine("server"),
                      "[Server] needs Table, or for a download Query; neither is given.");
  }
  if (query != nullptr && request->direction == Direction::kUpload) {
    return check.Fail(query->line, "an upload writes a table: give Table, not Query.");
  }
  const Entry* server = table != nullptr ? table : query;
  if (server->value.empty()) {
    return check.Fail(server->line,
                      std::string(table ? "Table" : "Query") + " is empty.");
  }
  (table != nullptr ? request->table : request->query) =
      Setting{server->value, server->line};
  return Status();
}

// A spreadsheet's text is UTF-8 by the format, in both directions: another
// Charset would be a promise the file cannot keep.
Status CheckXlsxCharset(const Checker& check, const Request& request) {
  if (request.format != FileFormat::kXlsx || request.opened_charset->is_utf8())
    return Status();
  return check.Fail(request.charset_line,
                    "Charset is \"" + ShownRequestText(request.charset) +
                        "\", but xlsx files hold UTF-8 text; set Charset = UTF-8 "
                        "or leave it out.");
}

// [PC File] Delimiter: one ASCII character, for csv only.
Status CheckDelimiter(const Checker& check, const Entry& entry, Request* request) {
  if (request->format != FileFormat::kCsv) {
    return check.Fail(entry.line, "Delimiter is for csv files; this one's Format is " +
                                      AsciiLower(check.Find("pc file", "Format")->value) +
                                      ".");
  }
  const std::string& value = entry.value;
  if (value.size() != 1 || static_cast<unsigned char>(value[0]) >= 0x80 ||
      value[0] == '"' || value[0] == '\r' || value[0] == '\n') {
    return check.Fail(entry.line, "Delimiter is \"" + ShownRequestText(value) +
                                      "\"; it must be one ASCII character, not a quote.");
  }
  request->delimiter = value[0];
  return Status();
}

// [PC File]: the file, its format, header, character set (opened here, so that a
// set that cannot be had fails with the request's other faults, before sign-on)
// and delimiter.
Status CheckPcFileSection(const Checker& check, Request* request) {
  const Entry* entry;
  int index;
  Status status = check.Required("pc file", "PC File", "File", &entry);
  if (!status.ok()) return status;
  request->pc_file = ResolveBesideRequest(*request, entry->value);
  status = check.Required("pc file", "PC File", "Format", &entry);
  if (!status.ok()) return status;
  status = check.Choice(*entry, "Format", {"csv", "tsv", "html", "xlsx"}, &index);
  if (!status.ok()) return status;
  request->format = static_cast<FileFormat>(index);
  if (request->format == FileFormat::kHtml && request->direction == Direction::kUpload) {
    return check.Fail(entry->line,
                      "HTML is a format for downloads; upload from csv or tsv.");
  }
  if ((entry = check.Find("pc file", "Header")) != nullptr) {
    status = check.Choice(*entry, "Header", {"yes", "no"}, &index);
    if (!status.ok()) return status;
    request->header = index == 0;
  }
  if ((entry = check.Find("pc file", "Charset")) != nullptr) {
    if (entry->value.empty()) return check.Fail(entry->line, "Charset is empty.");
    request->charset = entry->value;
    request->charset_line = entry->line;
  }
  std::unique_ptr<Charset> charset;
  status = OpenRequestCharset(*request, &charset);
  if (!status.ok()) return status;
  request->opened_charset = std::move(charset);
  if ((entry = check.Find("pc file", "Sheet")) != nullptr) {
    if (request->format != FileFormat::kXlsx) {
      return check.Fail(entry->line,
                        "Sheet is for xlsx files; this one's Format is " +
                            AsciiLower(check.Find("pc file", "Format")->value) + ".");
    }
    if (entry->value.empty()) return check.Fail(entry->line, "Sheet is empty.");
    request->sheet = Setting{entry->value, entry->line};
  }
  status = CheckXlsxCharset(check, *request);
  if (!status.ok()) return status;
  if ((entry = check.Find("pc file", "Delimiter")) != nullptr)
    return CheckDelimiter(check, *entry, request);
  return Status();
}

// [Options]: the upload's mode, and whether a data error fails the transfer.
Status CheckOptionsSection(const Checker& check, Request* request) {
  const Entry* entry;
  int index;
  if ((entry = check.Find("options", "Mode")) != nullptr) {
    Status status = check.Choice(*entry, "Mode", {"append", "replace"}, &index);
    if (!status.ok()) return status;
    if (request->direction == Direction::kDownload) {
      return check.Fail(entry->line,
                        "Mode is for uploads; a download replaces its PC file.");
    }
    request->replace = index == 1;
  }
  if ((entry = check.Find("options", "DataErrors")) != nullptr) {
    Status status = check.Choice(*entry, "DataErrors", {"report", "fail"}, &index);
    if (!status.ok()) return status;
    request->fail_on_data_error = index == 1;
  } else {
    // Emptying a table for rows that were then refused would lose it all.
    request->fail_on_data_error = request->replace;
  }
  return Status();
}

// Every section in the order the file's sections are described, each with its
// own checker.
Status Check(const Parsed& parsed, Request* request) {
  Checker check(parsed, request);
  Status status = check.UnknownKeys();
  if (!status.ok()) return status;
  status = CheckRequestSection(check, request);
  if (!status.ok()) return status;
  status = CheckSystemSection(parsed, check, request);
  if (!status.ok()) return status;
  status = CheckServerSection(check, request);
  if (!status.ok()) return status;
  status = CheckPcFileSection(check, request);
  if (!status.ok()) return status;
  return CheckOptionsSection(check, request);
}

constexpr size_t kMaxLine = 1 << 20;  // bytes in a line, its line break apart
constexpr size_t kMaxFile = 16 << 20;

// The whole file, which must be an ordinary one of at most kMaxFile bytes.
Status ReadWhole(const std::string& path, std::string* text) {
  auto failure = [&path](const std::string& what) {
    return Status::Failure(FailureKind::kRequestFile,
                           "Request file " + path + " " + what);
  };
  std::unique_ptr<InputFile> file;
  if (SystemError error = InputFile::Open(path, &file); error.failed())
    return failure("cannot be read: " + error.words() + ".");
  if (file->is_folder()) return failure("is a directory; name the request file in it.");
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    if (SystemError error = file->Read(buffer, sizeof buffer, &got); error.failed())
      return failure("cannot be read: " + error.words() + ".");
    if (got == 0) break;
    text->append(buffer, got);
    if (text->size() > kMaxFile)
      return failure("is larger than 16 MiB; a request file is a few lines of text.");
  }
  return Status();
}

// A byte or character that has no place in a request's text: C0 controls but tab
// (and the CR of a CR LF), DEL, and the C1 controls U+0080 to U+009F. Returns its
// length in bytes at `p`, or 0.
size_t ControlAt(const char* p, const char* end) {
  unsigned char c = static_cast<unsigned char>(*p);
  if (c == '\t' || c == '\n') return 0;
  if (c == '\r') return end - p >= 2 && p[1] == '\n' ? 0 : 1;
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && end - p >= 2 && static_cast<unsigned char>(p[1]) <= 0x9F) return 2;
  return 0;
}

// Each line must be UTF-8 text of at most kMaxLine bytes, without control
// characters: anything else is not a request file (or not one that can be read
// as its author meant: a NUL byte would end a value early).
Status CheckText(const Request& request, const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int line = 1; p < end; ++line) {
    const char* stop =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (stop == nullptr) stop = end;
    size_t length = static_cast<size_t>(stop - p);
    if (length > 0 && p[length - 1] == '\r') --length;
    auto fail = [&](const std::string& what) {
      return Status::Failure(FailureKind::kRequestFile,
                             RequestPlace(request, line) + what);
    };
    if (length > kMaxLine) {
      return fail(
          "the line is longer than 1 MiB; a request file holds short lines of text.");
    }
    if (!IsValidUtf8(p, length)) {
      return fail("the line is not UTF-8 text; save the request file as UTF-8.");
    }
    for (const char* c = p; c < p + length; ++c) {
      size_t control = ControlAt(c, end);
      if (control == 0) continue;
      if (*c == '\0') {
        return fail(
            "the line holds a NUL byte (\\x00), which would cut its value short; "
            "a request file is text.");
      }
      return fail("the line holds the control character " +
                  ShownRequestText(std::string_view(c, control)) +
                  "; a request file is text.");
    }
    p = stop + (stop < end ? 1 : 0);
  }
  return Status();
}

}  // namespace

std::string ShownRequestText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      unsigned char next = static_cast<unsigned char>(text[++i]);
      shown += "\\u00";
      shown += kHex[next >> 4];
      shown += kHex[next & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string RequestPlace(const Request& request, int line) {
  return "Request file " + request.path + ", line " + std::to_string(line) + ": ";
}

std::string ResolveBesideRequest(const Request& request, const std::string& name) {
  return Beside(request.directory, name);
}

Status ReadRequest(const std::string& path, Request* request) {
  *request = Request();
  request->path = path;
  request->directory = FolderOf(path);

  std::string text;
  Status status = ReadWhole(path, &text);
  if (!status.ok()) return status;
  status = CheckText(*request, text);
  if (!status.ok()) return status;

  Parsed parsed;
  int result = ReadIni(text, &parsed);
  parsed.line = static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
                (!text.empty() && text.back() != '\n' ? 1 : 0);
  if (!parsed.error.empty())
    return Status::Failure(FailureKind::kRequestFile,
                           RequestPlace(*request, parsed.error_line) + parsed.error);
  if (result > 0) {
    return Status::Failure(FailureKind::kRequestFile,
                           RequestPlace(*request, result) +
                               "this line is neither [Section] nor Key = Value.");
  }
  return Check(parsed, request);
}

Status OpenRequestCharset(const Request& request, std::unique_ptr<Charset>* charset) {
  Status status = Charset::Open(request.charset, charset);
  if (status.ok()) return status;
  return Status::Failure(status.kind(),
                         RequestPlace(request, request.charset_line) + status.message());
}

Status TransferCharset(const Request& request, std::unique_ptr<Charset>* own,
                       Charset** charset) {
  *charset = request.opened_charset.get();
  if (*charset != nullptr) return Status();
  Status status = OpenRequestCharset(request, own);
  if (status.ok()) *charset = own->get();
  return status;
}

}  // namespace lspx
