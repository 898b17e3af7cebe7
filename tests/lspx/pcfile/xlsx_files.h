// Spreadsheet files for the xlsx tests, built in memory: a zip of stored parts
// (what is inside is the point, not its compression) and the parts of a small
// workbook around the sheet that a test gives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xlsx_files {

using Parts = std::vector<std::pair<std::string, std::string>>;

inline uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline void Put(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// A zip of `parts`, each stored as it is.
inline std::string Zip(const Parts& parts) {
  std::string out, directory;
  for (const auto& [name, data] : parts) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = Crc32(data), size = static_cast<uint32_t>(data.size());
    Put(&out, 0x04034b50, 4);
    Put(&out, 20, 2);  // version needed
    Put(&out, 0, 2);   // flags
    Put(&out, 0, 2);   // stored
    Put(&out, 0, 4);   // time and date
    Put(&out, crc, 4);
    Put(&out, size, 4);
    Put(&out, size, 4);
    Put(&out, static_cast<uint32_t>(name.size()), 2);
    Put(&out, 0, 2);
    out += name + data;
    Put(&directory, 0x02014b50, 4);
    Put(&directory, 20, 2);
    Put(&directory, 20, 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 2);
    Put(&directory, 0, 4);
    Put(&directory, crc, 4);
    Put(&directory, size, 4);
    Put(&directory, size, 4);
    Put(&directory, static_cast<uint32_t>(name.size()), 2);
    Put(&directory, 0, 2);  // extra
    Put(&directory, 0, 2);  // comment
    Put(&directory, 0, 2);  // disk
    Put(&directory, 0, 2);  // internal attributes
    Put(&directory, 0, 4);  // external attributes
    Put(&directory, offset, 4);
    directory += name;
  }
  uint32_t start = static_cast<uint32_t>(out.size());
  out += directory;
  Put(&out, 0x06054b50, 4);
  Put(&out, 0, 4);  // disks
  Put(&out, static_cast<uint32_t>(parts.size()), 2);
  Put(&out, static_cast<uint32_t>(parts.size()), 2);
  Put(&out, static_cast<uint32_t>(directory.size()), 4);
  Put(&out, start, 4);
  Put(&out, 0, 2);
  return out;
}

constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelationships[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The sheet data `rows` ("<row>...</row>..."), wrapped in its worksheet.
inline std::string Sheet(const std::string& rows) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") +
         kMain + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// The shared strings `strings`, each as its own <si><t>.
inline std::string SharedStrings(const std::vector<std::string>& strings) {
  std::string xml = std::string("<sst xmlns=\"") + kMain + "\">";
  for (const std::string& text : strings) xml += "<si><t>" + text + "</t></si>";
  return xml + "</sst>";
}

// Cell styles: 0 General, 1 yyyy-mm-dd, 2 yyyy-mm-dd hh:mm:ss, 3 built-in 14 (a
// date), 4 hh:mm:ss, 5 a currency format that shows no date.
inline std::string Styles() {
  return std::string("<styleSheet xmlns=\"") + kMain +
         "\"><numFmts count=\"4\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
         "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/>"
         "<numFmt numFmtId=\"166\" formatCode=\"hh:mm:ss\"/>"
         "<numFmt numFmtId=\"167\" formatCode=\"[$-409]&quot;day &quot;0.00\"/></numFmts>"
         "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/>"
         "<xf numFmtId=\"165\"/><xf numFmtId=\"14\"/><xf numFmtId=\"166\"/>"
         "<xf numFmtId=\"167\"/></cellXfs></styleSheet>";
}

struct Book {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, its XML
  std::string shared;                                       // "" for none
  bool date1904 = false;
  Parts extra;  // more parts, added as they are
};

inline std::string Xlsx(const Book& book) {
  Parts parts;
  parts.push_back({"_rels/.rels",
                   std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/"
                               "package/2006/relationships\"><Relationship Id=\"rId1\" "
                               "Type=\"") +
                       kRelationships +
                       "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
  std::string workbook = std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" +
                         kRelationships + "\"><workbookPr" +
                         (book.date1904 ? " date1904=\"1\"" : "") + "/><sheets>";
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
      "relationships\">";
  for (size_t i = 0; i < book.sheets.size(); ++i) {
    std::string id = std::to_string(i + 1);
    workbook += "<sheet name=\"" + book.sheets[i].first + "\" sheetId=\"" + id +
                "\" r:id=\"rId" + id + "\"/>";
    rels += "<Relationship Id=\"rId" + id + "\" Type=\"" + kRelationships +
            "/worksheet\" Target=\"worksheets/sheet" + id + ".xml\"/>";
    parts.push_back({"xl/worksheets/sheet" + id + ".xml", book.sheets[i].second});
  }
  rels += std::string("<Relationship Id=\"rS\" Type=\"") + kRelationships +
          "/styles\" Target=\"styles.xml\"/>";
  parts.push_back({"xl/styles.xml", Styles()});
  if (!book.shared.empty()) {
    rels += std::string("<Relationship Id=\"rT\" Type=\"") + kRelationships +
            "/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>";
    parts.push_back({"xl/sharedStrings.xml", book.shared});
  }
  parts.push_back({"xl/workbook.xml", workbook + "</sheets></workbook>"});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  for (const auto& part : book.extra) parts.push_back(part);
  return Zip(parts);
}

}  // namespace xlsx_files
