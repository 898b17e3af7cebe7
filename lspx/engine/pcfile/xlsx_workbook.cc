/*
 * Finds and reads the parts of an xlsx package that a sheet's cells depend on. ReadWorkbook
 * follows the package's relationships to the workbook part, and the workbook's own relationships
 * to its sheets, styles and shared strings, with a small XmlHandler for each kind of part. The
 * results go into an XlsxWorkbook: the date system, the sheets with their part names, a date shape
 * per cell style, and the shared strings in one buffer. ChooseSheet then picks a sheet from it by
 * name, or the first worksheet.
 */
#include "engine/pcfile/xlsx_workbook.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/base/ascii.h"

namespace lspx {

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A relationship's target as a part name: relative to the folder of the part
// that names it, or from the package's root when it starts with "/".
std::string ResolveTarget(const std::string& folder, const std::string& target) {
  // From folder "xl/", the target "../custom/a.xml" joins to "xl/../custom/a.xml"; the ".." takes
  // "xl" off again, which leaves "custom/a.xml".
  std::string joined =
      !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : "/") + part;
  return name;
}

std::string FolderOf(const std::string& part) {
  size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// The relationships part of `part`: "xl/workbook.xml" has "xl/_rels/workbook.xml.rels".
std::string RelationshipsOf(const std::string& part) {
  size_t slash = part.rfind('/');
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return FolderOf(part) + "_rels/" + file + ".rels";
}

struct Relationship {
  std::string type, target;
};

class RelationshipsHandler : public XmlHandler {
 public:
  explicit RelationshipsHandler(std::string folder) : folder_(std::move(folder)) {}
  void Start(const char* name, const char** attributes) override {
    if (std::strcmp(name, "Relationship") != 0) return;
    const char* id = AttributeValue(attributes, "Id");
    const char* type = AttributeValue(attributes, "Type");
    const char* target = AttributeValue(attributes, "Target");
    const char* mode = AttributeValue(attributes, "TargetMode");
    if (id == nullptr || type == nullptr || target == nullptr) return;
    // An external target is no part of the package, so it must not be resolved to a part name.
    if (mode != nullptr && std::strcmp(mode, "External") == 0) return;
    relationships[id] = Relationship{type, ResolveTarget(folder_, target)};
  }
  void End(const char*) override {}
  // The target of the first relationship whose type ends with `type`, or "".
  std::string TargetOfType(std::string_view type) const {
    // Types are URIs whose front differs between the format's variants, so only the end is
    // compared. The map is ordered by Id as text: "rId10" comes before "rId2".
    for (const auto& [id, relationship] : relationships)
      if (EndsWith(relationship.type, type)) return relationship.target;
    return std::string();
  }
  std::map<std::string, Relationship> relationships;

 private:
  std::string folder_;
};

class WorkbookHandler : public XmlHandler {
 public:
  void Start(const char* name, const char** attributes) override {
    if (std::strcmp(name, "workbookPr") == 0) {
      const char* system = AttributeValue(attributes, "date1904");
      date1904 = system != nullptr &&
                 (std::strcmp(system, "1") == 0 || std::strcmp(system, "true") == 0);
    } else if (std::strcmp(name, "sheet") == 0) {
      const char* sheet = AttributeValue(attributes, "name");
      // This is r:id, whose prefix the parser drops; sheetId is another attribute and names no
      // part.
      const char* id = AttributeValue(attributes, "id");
      if (sheet != nullptr) sheets.push_back({sheet, id == nullptr ? "" : id});
    }
  }
  void End(const char*) override {}
  bool date1904 = false;
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship
};

class StylesHandler : public XmlHandler {
 public:
  void Start(const char* name, const char** attributes) override {
    const char* id = AttributeValue(attributes, "numFmtId");
    // Other lists of the styles part, such as cellStyleXfs, hold xf elements too, but a cell's
    // style index counts only those in cellXfs.
    if (std::strcmp(name, "cellXfs") == 0) {
      in_cell_xfs_ = true;
    } else if (std::strcmp(name, "numFmt") == 0 && id != nullptr) {
      const char* code = AttributeValue(attributes, "formatCode");
      codes_[std::atoi(id)] = code == nullptr ? "" : code;
    } else if (std::strcmp(name, "xf") == 0 && in_cell_xfs_) {
      // An xf without a format still takes its place, as 0, or the styles after it would shift.
      formats_.push_back(id == nullptr ? 0 : std::atoi(id));
    }
  }
  void End(const char* name) override {
    if (std::strcmp(name, "cellXfs") == 0) in_cell_xfs_ = false;
  }
  // The lookup waits until the part has been read, so the order of codes and styles in it does not
  // matter. A format with no code of its own passes "", and DateShapeOf then goes by the built-in
  // id.
  std::vector<DateShape> Shapes() const {
    std::vector<DateShape> shapes;
    for (int id : formats_) {
      auto code = codes_.find(id);
      shapes.push_back(DateShapeOf(id, code == codes_.end() ? "" : code->second));
    }
    return shapes;
  }

 private:
  bool in_cell_xfs_ = false;
  std::map<int, std::string> codes_;
  std::vector<int> formats_;
};

// Each <si>'s text: its <t> elements, those of phonetic runs (<rPh>) left out.
class SharedStringsHandler : public XmlHandler {
 public:
  SharedStringsHandler(XlsxWorkbook* workbook, uint64_t bound)
      : workbook_(workbook), bound_(bound) {}
  // Needed before the first Parse: Check fails the part through this pointer. The part cannot be
  // given to the constructor, as OpenPart needs the handler to make it.
  void set_part(XmlPart* part) { part_ = part; }
  void Start(const char* name, const char** /*attributes*/) override {
    if (std::strcmp(name, "si") == 0) {
      start_ = workbook_->shared.size();
    } else if (std::strcmp(name, "rPh") == 0) {
      in_phonetic_ = true;
    } else if (std::strcmp(name, "t") == 0 && !in_phonetic_) {
      in_text_ = true;
    }
  }
  void End(const char* name) override {
    if (std::strcmp(name, "t") == 0) {
      in_text_ = false;
    } else if (std::strcmp(name, "rPh") == 0) {
      in_phonetic_ = false;
    } else if (std::strcmp(name, "si") == 0) {
      std::string& shared = workbook_->shared;
      // The search spares strings without an escape the copy. It starts at start_, so text of
      // earlier strings is not decoded again.
      if (shared.find("_x", start_) != std::string::npos) {
        std::string text = shared.substr(start_);
        DecodeEscapes(&text);
        shared.replace(start_, std::string::npos, text);
      }
      // Strings lie end to end, so the ends alone divide them: "ab", "" and "c" give 2, 2 and 3.
      // An empty si still adds its end, which keeps the later indexes right.
      workbook_->ends.push_back(shared.size());
      Check();
    }
  }
  void Text(const char* data, int length) override {
    if (!in_text_) return;
    workbook_->shared.append(data, static_cast<size_t>(length));
    Check();
  }

 private:
  void Check() {
    uint64_t held = workbook_->shared.size() + sizeof(uint64_t) * workbook_->ends.size();
    if (held > bound_ && !failed_) {
      failed_ = true;
      part_->Fail("part " + part_->name() + ": its shared strings take more than the " +
                  std::to_string(bound_) + " bytes they may take in memory.");
    }
  }
  XlsxWorkbook* workbook_;
  uint64_t bound_;
  XmlPart* part_ = nullptr;
  size_t start_ = 0;
  bool in_text_ = false, in_phonetic_ = false, failed_ = false;
};

Status ReadSharedStrings(XlsxPackage* package, const std::string& name,
                         XlsxWorkbook* workbook) {
  SharedStringsHandler handler(workbook, package->limits().shared_bytes);
  // ParsePart does not give out the part, which the handler needs, so it is opened and parsed
  // here. The part is declared after the handler and so destroyed first.
  std::unique_ptr<XmlPart> part;
  Status status = package->OpenPart(name, &handler, &part);
  if (!status.ok()) return status;
  handler.set_part(part.get());
  while (part->Parse(&status)) {
  }
  return status;
}

Status NoWorkbook(const std::string& path) {
  return Status::Failure(FailureKind::kPcFile, "PC file " + path +
                                                   " is not an xlsx file that can be "
                                                   "read: it has no workbook.");
}

}  // namespace

Status ReadWorkbook(XlsxPackage* package, XlsxWorkbook* workbook) {
  RelationshipsHandler root("");
  // Asked first, so that a zip of some other kind is told to have no workbook, not to lack this
  // part.
  if (!package->Has("_rels/.rels")) return NoWorkbook(package->path());
  Status status = package->ParsePart("_rels/.rels", &root);
  if (!status.ok()) return status;
  std::string book = root.TargetOfType("/officeDocument");
  if (book.empty() || !package->Has(book)) return NoWorkbook(package->path());
  WorkbookHandler sheets;
  status = package->ParsePart(book, &sheets);
  if (!status.ok()) return status;
  workbook->date1904 = sheets.date1904;
  RelationshipsHandler parts(FolderOf(book));
  if (package->Has(RelationshipsOf(book))) {
    status = package->ParsePart(RelationshipsOf(book), &parts);
    if (!status.ok()) return status;
  }
  for (const auto& [name, id] : sheets.sheets) {
    auto found = parts.relationships.find(id);
    // Any other kind of sheet, such as a chart sheet, keeps its name with an empty part, which
    // ChooseSheet takes as no worksheet.
    bool worksheet =
        found != parts.relationships.end() && EndsWith(found->second.type, "/worksheet");
    workbook->sheets.push_back({name, worksheet ? found->second.target : ""});
  }
  std::string styles = parts.TargetOfType("/styles");
  if (!styles.empty() && package->Has(styles)) {
    StylesHandler handler;
    status = package->ParsePart(styles, &handler);
    if (!status.ok()) return status;
    workbook->styles = handler.Shapes();
  }
  // A file without shared strings is no failure here; a cell that names one fails when the sheet
  // is read.
  std::string shared = parts.TargetOfType("/sharedStrings");
  if (!shared.empty() && package->Has(shared))
    return ReadSharedStrings(package, shared, workbook);
  return Status();
}

Status ChooseSheet(const XlsxWorkbook& workbook, const std::string& path,
                   const std::string& name, const XlsxSheet** sheet) {
  // The result points into workbook.sheets, so the workbook must outlive it and its list must not
  // change.
  for (const XlsxSheet& each : workbook.sheets) {
    // With no name given, sheets without a part are passed over. With one, the first sheet of that
    // name is taken, ASCII case aside.
    if (name.empty() ? each.part.empty() : AsciiLower(each.name) != AsciiLower(name))
      continue;
    if (each.part.empty()) {
      return Status::Failure(
          FailureKind::kPcFile,
          "PC file " + path + ": sheet " + each.name + " is a chart, not a worksheet.");
    }
    *sheet = &each;
    return Status();
  }
  std::string names;
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    if (i > 0) names += i + 1 == workbook.sheets.size() ? " and " : ", ";
    names += workbook.sheets[i].name;
  }
  if (name.empty()) {
    return Status::Failure(FailureKind::kPcFile,
                           "PC file " + path + " has no worksheet" +
                               (names.empty() ? "." : "; its sheets are " + names + "."));
  }
  return Status::Failure(FailureKind::kPcFile,
                         "PC file " + path + " has no sheet " + name +
                             (names.empty() ? "." : "; its sheets are " + names + "."));
}

}  // namespace lspx
