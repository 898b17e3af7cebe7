// Upload PC files, read as CSV and as tab-separated text. CSV is read twice, with
// plain lines split in place and with every line through libcsv: both must give
// the same records, or the same failure.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/pcfile/record_reader.h"
#include "scratch_file.h"

namespace {

// Every record's fields (with NULL apart from empty text), then the failure if any.
std::vector<std::string> ReadAll(const std::string& path, lspx::RecordFormat format,
                                 bool empty_lines_are_records) {
  std::vector<std::string> read;
  std::unique_ptr<lspx::RecordReader> reader;
  if (!lspx::OpenRecordReader(path, format, &reader).ok()) return read;
  reader->set_empty_lines_are_records(empty_lines_are_records);
  std::vector<lspx::Field> fields;
  lspx::Status status;
  while (reader->Next(&fields, &status)) {
    std::string record;
    for (const lspx::Field& field : fields) {
      if (field.data == nullptr) {
        record += 'N';
      } else {
        record += 'T';
        record.append(field.data, field.length);
      }
      record += '\0';
    }
    read.push_back(record);
  }
  if (!status.ok()) read.push_back("failure: " + status.message());
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = WriteScratch(".in", data, size);
  // The delimiter, the header and the reading of empty lines vary with the size.
  bool empty_lines = size % 5 == 0;
  lspx::RecordFormat csv{lspx::FileFormat::kCsv, size % 2 == 0 ? ',' : ';', true,
                         size % 3 == 0};
  std::vector<std::string> split = ReadAll(path, csv, empty_lines);
  csv.split_plain_lines = false;
  if (ReadAll(path, csv, empty_lines) != split) __builtin_trap();
  lspx::RecordFormat tsv{lspx::FileFormat::kTsv, ',', true, size % 3 == 0};
  ReadAll(path, tsv, empty_lines);
  unlink(path.c_str());
  return 0;
}
