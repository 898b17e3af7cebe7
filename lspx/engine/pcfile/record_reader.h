// Reading the records of an upload's PC file, one at a time, in memory bounded by
// the widest record.
//
// CSV (RFC 4180, through libcsv): an unquoted empty field is NULL, "" is empty text,
// quoted fields may hold delimiters, quotes and line breaks; blanks are kept.
// Tab-separated text: fields end at a tab, records at CR, LF or CR LF alike (as in
// CSV), \N alone is NULL.
//
// An empty line is skipped, unless the caller asks for it as a record of one field
// (NULL in CSV, empty text in tab-separated text), as a table of one column needs.
// A UTF-8 byte order mark at the start is skipped when the file is UTF-8; a UTF-16 or
// UTF-32 one fails the reading, since such files cannot be read here, and so does a
// first line with a NUL in every other byte (UTF-16 without the mark). Other NUL
// bytes are the fields' own, for their checks to refuse.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/pcfile/file_format.h"

namespace lspx {

struct Field {
  const char* data;  // null for NULL
  size_t length;
  // The cell holds no value the file can give (a spreadsheet's error cell, a
  // formula without its result): data is null, and the value a data error.
  bool unreadable = false;
  // The reader has found the bytes valid UTF-8 without a NUL, as the whole line
  // they came from was: set only in a UTF-8 file, and never where it is not so.
  bool plain = false;
};

struct RecordFormat {
  FileFormat format = FileFormat::kCsv;
  char delimiter = ',';  // CSV only
  bool utf8 = true;      // the file's character set is UTF-8
  bool header = false;   // the first record names the columns: rows count after it
  std::string sheet = std::string();  // xlsx: the sheet to read; empty for the first
  // CSV: plain lines are split where they lie, without libcsv. Off only to check
  // that both ways read every file alike (the records fuzz target does).
  bool split_plain_lines = true;
};

class RecordReader {
 public:
  virtual ~RecordReader() = default;
  // The next record's fields, valid until the next call: false at the end, with
  // *status as it was, or on a failure with *status set (its message names the row
  // and line, and what is wrong). After false *fields is no record.
  virtual bool Next(std::vector<Field>* fields, Status* status) = 0;

  void set_empty_lines_are_records(bool records) { empty_lines_are_records_ = records; }
  // A record of fewer fields is filled with NULLs to `width` where its format
  // leaves trailing NULLs out (a spreadsheet's row ends at its last cell).
  void set_record_width(size_t width) { width_ = width; }
  // The last record's data row (0 for the header) and the file line it starts on.
  int64_t row() const { return row_; }
  int64_t line() const { return line_; }

 protected:
  bool empty_lines_are_records_ = false;
  size_t width_ = 0;
  int64_t row_ = 0;
  int64_t line_ = 0;
};

// Opens `path`; reading starts at the first Next, and the reader closes the file
// when destroyed. On failure *reader is as it was.
Status OpenRecordReader(const std::string& path, const RecordFormat& format,
                        std::unique_ptr<RecordReader>* reader);

// "PC file <path>, row <row>" with " (line <line>)" where the two differ; "header"
// for row 0. The start of every message about one record.
std::string RecordPlace(const std::string& path, int64_t row, int64_t line);

}  // namespace lspx
