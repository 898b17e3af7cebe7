// Transfer request files: the project's own INI format (docs/request-files.md),
// read with the engine's own INI reader (ini_reader.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/direction.h"
#include "engine/base/status.h"
#include "engine/pcfile/charset.h"
#include "engine/pcfile/file_format.h"
#include "engine/pcfile/record_writer.h"

namespace lspx {

// One key's value and the line it stands on, for messages that point at it.
struct Setting {
  std::string value;
  int line = 0;
};

struct Request {
  std::string path;       // the request file as given
  std::string directory;  // where relative names in it are relative to
  Direction direction = Direction::kDownload;
  int direction_line = 0;

  // [System]: the kind of system and the keys that kind reads (lower-case names).
  std::string system_type;
  std::map<std::string, Setting> system;
  int system_line = 0;

  // [Server]: a table, or for a download a query that the request's author wrote.
  Setting table;
  Setting query;

  // [PC File]
  std::string pc_file;  // resolved against `directory`
  FileFormat format = FileFormat::kCsv;
  bool header = false;
  std::string charset = "UTF-8";
  int charset_line = 0;
  // The set opened by ReadRequest, which checks it there: the transfer's own thread
  // converts with it; a thread of its own opens another (OpenRequestCharset).
  std::shared_ptr<Charset> opened_charset;
  char delimiter = ',';  // csv: between fields
  Setting sheet;         // xlsx: the sheet to write or read; empty for the default

  // [Options]
  bool replace = false;             // upload: empty the table first
  bool fail_on_data_error = false;  // any data error fails the whole transfer; the
                                    // default with replace
};

// Reads and checks the request file at `path`. An unknown key, a missing key or a
// bad value fails with FailureKind::kRequestFile and a message naming the file, line and
// key; *request is then partly filled, no request to carry out.
Status ReadRequest(const std::string& path, Request* request);

// The display text for messages: "Request file <path>, line <n>: ".
std::string RequestPlace(const Request& request, int line);

// Request text as messages quote it: line breaks, tabs and other control
// characters written as \n, \t, \x1b or \u009b, so that no message carries them raw.
std::string ShownRequestText(std::string_view text);

// Opens the request's character set, for a thread of its own; a failure names the
// request file's line. Leaves *charset as it was on failure.
Status OpenRequestCharset(const Request& request, std::unique_ptr<Charset>* charset);

// The character set for the transfer's own thread: the one ReadRequest opened, or
// (for a request made otherwise) one opened now and held in *own. On failure
// *charset is null and *own as it was.
Status TransferCharset(const Request& request, std::unique_ptr<Charset>* own,
                       Charset** charset);

// What the request asks of a download's record writers.
inline WriterFormat WriterFormatOf(const Request& request) {
  return WriterFormat{request.format, request.charset, request.delimiter};
}

// `name` relative to the request file's directory, unless it is absolute.
std::string ResolveBesideRequest(const Request& request, const std::string& name);

}  // namespace lspx
