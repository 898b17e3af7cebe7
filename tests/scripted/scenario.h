// The scenario the scripted component plays back: INI text of [Section] and
// Key = Value lines, read once from the file named by LSPX_SCENARIO.
//
// Every key it reads, and where (shared/scripted-component.md has their meaning):
//   [ProductInfo]       Create (server.cc); Version, Release, Modification,
//                       ServicePack and each with Status (product_info.cc)
//   [DatabaseTransfer]  Create (server.cc); Password, Status, DurationMs,
//                       Description, Source, ErrorsStatus, ErrorsNull, ErrorCount,
//                       Error1..N, ErrorItemFailAt, ErrorItemStatus, ResultsStatus,
//                       ResultsNull (transfer.cc)
//   [Results]           CompletionTime, RowsTransferred, HTMLTablesTransferred,
//                       DataWarningsOccurred, DataErrorsOccurred and each with Status,
//                       DataErrorsStatus, DataErrorCount, DataError1..N,
//                       DataErrorItemFailAt, DataErrorItemStatus (results.cc)
//   [Log]               Path (component.cc)
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/platform.h"

namespace scripted {

class Scenario {
 public:
  // Parses INI text: sections and keys are case-insensitive, a value runs to the end
  // of its line with its surrounding blanks dropped, and \n \r \t \\ \s are escapes.
  // Lines starting with ';' or '#' are comments; a repeated key keeps its last value.
  static Scenario Parse(const std::string& text);
  // The scenario of the file at `path`; empty when it cannot be read.
  static Scenario Load(const char* path);

  // The value of a key, or nothing when it is absent.
  std::optional<std::string> Text(const std::string& section,
                                  const std::string& key) const;
  // A signed decimal or 0x hexadecimal integer; `absent` when the key is absent.
  int64_t Integer(const std::string& section, const std::string& key,
                  int64_t absent) const;
  // A status: absent means 0.
  HRESULT Status(const std::string& section, const std::string& key) const;
  double Real(const std::string& section, const std::string& key) const;
  // How many keys are `prefix` followed by decimal digits only ("Error1", "Error2").
  int CountNumbered(const std::string& section, const std::string& prefix) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// Parses a signed decimal or 0x hexadecimal integer; a hexadecimal status such as
// 0x80004005 keeps its 32 bits. False when `text` is not such a number.
bool ParseInteger(const std::string& text, int64_t* value);

}  // namespace scripted
