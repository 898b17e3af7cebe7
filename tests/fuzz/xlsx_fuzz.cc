// Upload xlsx files: the input is the XML of a sheet (or, when it starts with
// "<sst", of the shared strings beside a sheet that uses them), put in a workbook
// of the fuzzer's own and read record by record, so that what is fuzzed is the
// XML, not the zip's checksums.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../lspx/pcfile/xlsx_files.h"
#include "engine/pcfile/xlsx_cell.h"
#include "engine/pcfile/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string xml(reinterpret_cast<const char*>(data), size);
  xlsx_files::Book book;
  if (xml.compare(0, 4, "<sst") == 0) {
    book.shared = xml;
    book.sheets = {
        {"S", xlsx_files::Sheet("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v>"
                                "</c><c t=\"s\"><v>2</v></c></row>")}};
  } else {
    book.shared = xlsx_files::SharedStrings({"a", "b"});
    book.sheets = {{"S", xml}};
  }
  book.date1904 = size % 2 == 0;
  std::string zip = xlsx_files::Xlsx(book);
  std::string path = "/tmp/trnbatch-fuzz-" + std::to_string(getpid()) + ".xlsx";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(zip.data(), 1, zip.size(), file);
  std::fclose(file);
  lspx::RecordFormat format{lspx::FileFormat::kXlsx, ',', true, size % 3 == 0};
  lspx::XlsxLimits limits;
  limits.shared_bytes = 1 << 20;
  std::unique_ptr<lspx::RecordReader> reader;
  if (lspx::OpenXlsxReader(path, format, limits, &reader).ok()) {
    reader->set_record_width(size % 5);
    std::vector<lspx::Field> fields;
    lspx::Status status;
    int64_t last = -1;
    while (reader->Next(&fields, &status)) {
      // Rows go upwards within the sheet; a field is text, NULL or unreadable.
      if (reader->row() <= last || reader->row() > lspx::kSheetRows) __builtin_trap();
      last = reader->row();
      for (const lspx::Field& field : fields) {
        if (field.data == nullptr && field.length != 0) __builtin_trap();
        if (field.unreadable && field.data != nullptr) __builtin_trap();
      }
    }
  }
  unlink(path.c_str());
  return 0;
}
