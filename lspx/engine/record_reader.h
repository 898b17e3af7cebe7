// Reading the records of an upload's PC file, one at a time, in constant memory.
//
// CSV (RFC 4180, through libcsv): an unquoted empty field is NULL, "" is empty text,
// quoted fields may hold delimiters, quotes and line breaks; blanks are kept.
// Tab-separated text: fields end at a tab, records at a line feed (a CR before it is
// dropped), \N alone is NULL. Empty lines are skipped in both.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "request.h"
#include "status.h"

namespace lspx {

struct Field {
  const char* data;  // null for NULL
  size_t length;
};

class RecordReader {
 public:
  virtual ~RecordReader() = default;
  // The next record's fields, valid until the next call: false at the end, or on a
  // failure with *status set.
  virtual bool Next(std::vector<Field>* fields, Status* status) = 0;
};

Status OpenRecordReader(const std::string& path, FileFormat format,
                        std::unique_ptr<RecordReader>* reader);

}  // namespace lspx
