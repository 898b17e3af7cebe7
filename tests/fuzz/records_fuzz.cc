// Upload PC files, read as CSV and as tab-separated text.
#include <cstdint>

#include "engine/record_reader.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = WriteScratch(".in", data, size);
  for (lspx::FileFormat format : {lspx::FileFormat::kCsv, lspx::FileFormat::kTsv}) {
    std::unique_ptr<lspx::RecordReader> reader;
    // The delimiter and the reading of empty lines vary with the input's size.
    lspx::RecordFormat record_format{format, size % 2 == 0 ? ',' : ';', true,
                                     size % 3 == 0};
    if (!lspx::OpenRecordReader(path, record_format, &reader).ok()) continue;
    reader->set_empty_lines_are_records(size % 5 == 0);
    std::vector<lspx::Field> fields;
    lspx::Status status;
    size_t bytes = 0;
    while (reader->Next(&fields, &status)) {
      for (const lspx::Field& field : fields) bytes += field.length;
    }
    static_cast<void>(bytes);
  }
  unlink(path.c_str());
  return 0;
}
