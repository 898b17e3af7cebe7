// The zip package of a spreadsheet file and the XML of its parts, read as a stream:
// a part goes through libzip in chunks into expat, so that only what a handler
// keeps stays in memory.
//
// A file is outside input: the package may claim less than its parts hold, nest a
// zip bomb, or carry XML that expands entities. Every part read is bounded by the
// bytes it really gives, not by the sizes the zip claims; a DOCTYPE (and with it
// every entity declaration) fails the parse, and no external entity is loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/status.h"

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;
typedef struct XML_ParserStruct* XML_Parser;

namespace lspx {

struct XlsxLimits {
  int64_t entries = 10000;             // entries in the zip
  uint64_t part_bytes = 16ull << 30;   // the real bytes of any one part
  uint64_t shared_bytes = 1ull << 30;  // the shared strings kept, with their index
};

// What a part's XML gives, element by element. Names are local (namespaces
// dropped), attributes come as name, value, ..., null.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void Start(const char* name, const char** attributes) = 0;
  virtual void End(const char* name) = 0;
  virtual void Text(const char* /*data*/, int /*length*/) {}
};

// The value of attribute `name` in `attributes`, or null.
const char* AttributeValue(const char** attributes, const char* name);

class XmlPart;

class XlsxPackage {
 public:
  ~XlsxPackage();
  // Opens the zip at `path`; `path` is also the name that messages give. On failure
  // *package is as it was.
  static Status Open(const std::string& path, const XlsxLimits& limits,
                     std::unique_ptr<XlsxPackage>* package);
  bool Has(const std::string& name) const;
  // Starts reading part `name` (matched without regard to case, as part names
  // are) into `handler`, which must outlive *part.
  Status OpenPart(const std::string& name, XmlHandler* handler,
                  std::unique_ptr<XmlPart>* part);
  // Reads the whole of part `name` into `handler`.
  Status ParsePart(const std::string& name, XmlHandler* handler);
  const std::string& path() const { return path_; }
  const XlsxLimits& limits() const { return limits_; }

 private:
  XlsxPackage(zip_t* zip, std::string path, const XlsxLimits& limits)
      : zip_(zip), path_(std::move(path)), limits_(limits) {}
  zip_t* zip_;
  std::string path_;
  XlsxLimits limits_;
};

class XmlPart {
 public:
  ~XmlPart();
  // Parses on until a handler calls Pause (true), or to the part's end (false, with
  // *status as it was) or a failure (false, *status set).
  bool Parse(Status* status);
  // From a handler: stop after this element, for the next Parse to go on.
  void Pause();
  // From a handler: fail the parse with `message`, which follows "PC file <path>, "
  // (and names the part or the place itself).
  void Fail(const std::string& message);
  const std::string& name() const { return name_; }

 private:
  friend class XlsxPackage;
  XmlPart(zip_file_t* file, std::string path, std::string name, uint64_t claimed,
          uint64_t bound, XmlHandler* handler);
  Status Failure(const std::string& message) const;
  Status ParseFailure() const;
  static void OnStart(void* self, const char* name, const char** attributes);
  static void OnEnd(void* self, const char* name);
  static void OnText(void* self, const char* data, int length);
  static void OnDoctype(void* self, const char* name, const char* system_id,
                        const char* public_id, int has_internal_subset);

  zip_file_t* file_;
  std::string path_, name_;
  uint64_t claimed_, bound_, read_ = 0;
  XmlHandler* handler_;
  XML_Parser parser_;
  std::vector<const char*> attributes_;  // the element's, as its handler sees them
  std::string failure_;                  // a handler's, or the DOCTYPE refused
  bool paused_ = false, final_ = false;
};

}  // namespace lspx
