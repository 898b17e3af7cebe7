// Writing a download's rows in the PC file's format.
//
// CSV (RFC 4180): fields separated by the delimiter (a comma unless the request sets
// one), records by CR LF; a field is quoted when it holds the delimiter, a quote or a
// line break, starts or ends with a blank, or is
// empty text; NULL is an unquoted empty field. Tab-separated text: NULL is \N, records
// end with CR LF. HTML: one table, NULL as an empty cell of class "null".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/base/data_error.h"
#include "engine/base/row_buffer.h"
#include "engine/pcfile/charset.h"
#include "engine/pcfile/file_format.h"

namespace lspx {

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // The column names (in the PC file's character set), when the request asks for a
  // header row. Returns what the format found for each name, as Text does.
  virtual std::vector<DataCheck> Header(const std::vector<std::string>& names) = 0;
  virtual void BeginRow() = 0;
  virtual void Null() = 0;
  // A number, written as it is.
  virtual void Number(const char* text, size_t length) = 0;
  // Text in the PC file's character set. Returns nothing, or the data error kind of
  // what the format cannot hold: a warning when the text was adjusted to fit, an
  // error when it cannot be written (the row must then be discarded).
  virtual DataCheck Text(const char* text, size_t length) = 0;
  virtual void EndRow() = 0;
  // Takes back everything since BeginRow.
  virtual void DiscardRow() = 0;
  virtual void Finish() = 0;

  // Where the rows go from now on; `out` stays the caller's.
  void set_output(RowBuffer* out) { out_ = out; }

 protected:
  explicit RecordWriter(RowBuffer* out) : out_(out) {}
  RowBuffer* out_;
};

// What a formatter's writer needs of the request: the format, the character set's
// name (an HTML page names it) and the delimiter (csv).
struct WriterFormat {
  FileFormat format = FileFormat::kCsv;
  std::string charset = "UTF-8";
  char delimiter = ',';
};

// A writer into `out`, which stays the caller's: the writer writes there until
// set_output names another. `title` names the data (the table or the query) in an
// HTML page, as HTML text (HtmlText); `charset` is the PC file's character set;
// `delimiter` separates CSV fields.
std::unique_ptr<RecordWriter> NewRecordWriter(FileFormat format, RowBuffer* out,
                                              const std::string& title,
                                              const std::string& charset,
                                              char delimiter = ',');

// `text` (UTF-8) as HTML text in `charset`: & < > " escaped, and each character the
// set cannot hold as a character reference (&#x20AC;), which any HTML reader takes
// back, so that nothing of it is lost.
std::string HtmlText(const std::string& text, Charset* charset);

}  // namespace lspx
