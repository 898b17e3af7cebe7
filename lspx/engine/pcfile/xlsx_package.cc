/*
 * Opens a spreadsheet's zip with libzip and streams its entries through expat into an XmlHandler.
 * An XlsxPackage holds the archive and makes an XmlPart for an entry; the part holds the open
 * entry and its parser. XmlPart::Parse pulls chunks until the handler, called back from inside
 * expat, pauses or fails it, or the data ends. Since expat's callbacks cannot return a Status, a
 * handler's message waits in failure_ until Parse has control again.
 */
#include "engine/pcfile/xlsx_package.h"

#include <expat.h>
#include <zip.h>

#include <cstring>

// Before 2.4 expat had no bound on entity expansion of its own; a DOCTYPE is
// refused here anyway, but the library's protection stays on as well.
static_assert(XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4),
              "expat 2.4 or later is needed");

namespace lspx {

namespace {

constexpr int kChunkBytes = 256 * 1024;
// Expat joins a namespace URI and a local name with this character. XML allows it in neither, so
// the last one in a name is expat's own.
constexpr char kNamespaceSeparator = '\x01';

const char* LocalName(const char* name) {
  const char* separator = std::strrchr(name, kNamespaceSeparator);
  return separator == nullptr ? name : separator + 1;
}

Status NotXlsx(const std::string& path, const std::string& why) {
  return Status::Failure(
      FailureKind::kPcFile,
      "PC file " + path + " is not an xlsx file that can be read: " + why + ".");
}

// The words belong to `error`, so they are copied out before zip_error_fini releases it.
std::string ZipWords(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string words = zip_error_strerror(&error);
  zip_error_fini(&error);
  return words;
}

}  // namespace

const char* AttributeValue(const char** attributes, const char* name) {
  for (; attributes[0] != nullptr; attributes += 2) {
    if (std::strcmp(attributes[0], name) == 0) return attributes[1];
  }
  return nullptr;
}

XlsxPackage::~XlsxPackage() { zip_discard(zip_); }

Status XlsxPackage::Open(const std::string& path, const XlsxLimits& limits,
                         std::unique_ptr<XlsxPackage>* package) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip == nullptr) {
    // These codes concern reaching the file's bytes, not their content, so the message does not
    // call the file a bad zip.
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
      return Status::Failure(
          FailureKind::kPcFile,
          "PC file " + path + " cannot be read: " + ZipWords(code) + ".");
    }
    return NotXlsx(path, "it is no zip package (" + ZipWords(code) + ")");
  }
  // From here the package owns `zip`, so the early return below closes the archive too.
  std::unique_ptr<XlsxPackage> opened(new XlsxPackage(zip, path, limits));
  zip_int64_t entries = zip_get_num_entries(zip, 0);
  if (entries > limits.entries) {
    return NotXlsx(path, "it has " + std::to_string(entries) +
                             " entries, more than the " + std::to_string(limits.entries) +
                             " it may have");
  }
  *package = std::move(opened);
  return Status();
}

bool XlsxPackage::Has(const std::string& name) const {
  return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE) >= 0;
}

Status XlsxPackage::OpenPart(const std::string& name, XmlHandler* handler,
                             std::unique_ptr<XmlPart>* part) {
  zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return NotXlsx(path_, "it has no part " + name);
  zip_stat_t stat;
  // libzip marks in `valid` the fields it filled in; a size without its mark means nothing.
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    return NotXlsx(path_, "the size of part " + name + " cannot be read");
  }
  // Refuses on the claimed size before anything is unpacked. Parse then holds the real bytes to
  // both this claim and the bound.
  if (stat.size > limits_.part_bytes) {
    return NotXlsx(path_, "part " + name + " would take " + std::to_string(stat.size) +
                              " bytes, more than the " +
                              std::to_string(limits_.part_bytes) + " a part may take");
  }
  zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    return NotXlsx(path_, "part " + name + " cannot be opened (" +
                              zip_error_strerror(zip_get_error(zip_)) + ")");
  }
  part->reset(new XmlPart(file, path_, name, stat.size, limits_.part_bytes, handler));
  return Status();
}

Status XlsxPackage::ParsePart(const std::string& name, XmlHandler* handler) {
  std::unique_ptr<XmlPart> part;
  Status status = OpenPart(name, handler, &part);
  // Parse returns true at a handler's Pause, so a pause here just goes on. If OpenPart failed, the
  // status check keeps the null part from being used.
  while (status.ok() && part->Parse(&status)) {
  }
  return status;
}

XmlPart::XmlPart(zip_file_t* file, std::string path, std::string name, uint64_t claimed,
                 uint64_t bound, XmlHandler* handler)
    : file_(file),
      path_(std::move(path)),
      name_(std::move(name)),
      claimed_(claimed),
      bound_(bound),
      handler_(handler),
      parser_(XML_ParserCreateNS("UTF-8", kNamespaceSeparator)) {
  // A constructor cannot return the failure, so Parse reports the null parser.
  if (parser_ == nullptr) return;
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser_, OnText);
  XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlPart::~XmlPart() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
  zip_fclose(file_);
}

Status XmlPart::Failure(const std::string& message) const {
  return Status::Failure(FailureKind::kPcFile,
                         "PC file " + path_ + ", part " + name_ + ": " + message);
}

Status XmlPart::ParseFailure() const {
  // A handler's message goes first: after Fail, expat itself knows only that parsing was aborted.
  if (!failure_.empty())
    return Status::Failure(FailureKind::kPcFile, "PC file " + path_ + ", " + failure_);
  return Failure("its XML is damaged at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser_)) + " (" +
                 XML_ErrorString(XML_GetErrorCode(parser_)) + ").");
}

bool XmlPart::Parse(Status* status) {
  if (parser_ == nullptr) {
    *status = Failure("there is not memory enough to read it.");
    return false;
  }
  // Expat still holds the rest of the chunk it was suspended in, so that is finished before more
  // is read. Several rows may fit in one chunk, and each can suspend it again.
  if (paused_) {
    paused_ = false;
    XML_Status resumed = XML_ResumeParser(parser_);
    if (resumed == XML_STATUS_SUSPENDED) return paused_ = true;
    if (resumed == XML_STATUS_ERROR) {
      *status = ParseFailure();
      return false;
    }
    // The suspended chunk was the last, so the resumed call has already ended the document.
    if (final_) return false;
  }
  while (!final_) {
    void* buffer = XML_GetBuffer(parser_, kChunkBytes);
    if (buffer == nullptr) {
      *status = Failure("there is not memory enough to read it.");
      return false;
    }
    zip_int64_t got = zip_fread(file_, buffer, kChunkBytes);
    if (got < 0) {
      *status = Failure(std::string("its data is damaged (") +
                        zip_error_strerror(zip_file_get_error(file_)) + ").");
      return false;
    }
    read_ += static_cast<uint64_t>(got);
    // The zip's sizes are claims: the bytes themselves are counted.
    if (read_ > bound_) {
      *status = Failure("it holds more than the " + std::to_string(bound_) +
                        " bytes a part may take.");
      return false;
    }
    // With 1000 bytes claimed, byte 1001 fails at once, while a part of 900 fails only when a read
    // gives 0 bytes, as until then more may come.
    if (read_ > claimed_ || (got == 0 && read_ != claimed_)) {
      *status = Failure("it holds " + std::string(read_ > claimed_ ? "more" : "less") +
                        " than the " + std::to_string(claimed_) +
                        " bytes the zip claims for it.");
      return false;
    }
    // The end shows as a read of 0 bytes, and that empty chunk is still parsed as the final one:
    // only then can expat report elements left open.
    final_ = got == 0;
    XML_Status parsed = XML_ParseBuffer(parser_, static_cast<int>(got), final_);
    if (parsed == XML_STATUS_SUSPENDED) return paused_ = true;
    if (parsed == XML_STATUS_ERROR) {
      *status = ParseFailure();
      return false;
    }
  }
  return false;
}

void XmlPart::Pause() { XML_StopParser(parser_, XML_TRUE); }

void XmlPart::Fail(const std::string& message) {
  // Expat may make a few more callbacks after a stop, so a later Fail must not replace the first
  // message.
  if (failure_.empty()) failure_ = message;
  XML_StopParser(parser_, XML_FALSE);
}

void XmlPart::OnStart(void* self, const char* name, const char** attributes) {
  XmlPart* part = static_cast<XmlPart*>(self);
  // Attribute names lose their namespaces as element names do.
  std::vector<const char*>& local = part->attributes_;
  // The vector is reused from element to element, so a handler must copy what it keeps of the
  // attributes before Start returns.
  local.clear();
  for (const char** at = attributes; at[0] != nullptr; at += 2) {
    local.push_back(LocalName(at[0]));
    local.push_back(at[1]);
  }
  local.push_back(nullptr);
  part->handler_->Start(LocalName(name), local.data());
}

void XmlPart::OnEnd(void* self, const char* name) {
  static_cast<XmlPart*>(self)->handler_->End(LocalName(name));
}

void XmlPart::OnText(void* self, const char* data, int length) {
  static_cast<XmlPart*>(self)->handler_->Text(data, length);
}

void XmlPart::OnDoctype(void* self, const char* /*name*/, const char* /*system_id*/,
                        const char* /*public_id*/, int /*has_internal_subset*/) {
  XmlPart* part = static_cast<XmlPart*>(self);
  part->Fail("part " + part->name_ +
             ": it has a DOCTYPE, which no spreadsheet part has: it is refused, entities "
             "and all.");
}

}  // namespace lspx
