// The converter through iconv.
#include "engine/platform/converter.h"

#include <iconv.h>

#include <cerrno>

namespace lspx {

namespace {

iconv_t Descriptor(void* handle) { return static_cast<iconv_t>(handle); }

Converter::Result Ended(size_t result) {
  // iconv returns how many characters it converted irreversibly, so a count above 0 is still
  // success; only -1 is a failure, and errno then tells which.
  if (result != static_cast<size_t>(-1)) return Converter::Result::kDone;
  if (errno == E2BIG) return Converter::Result::kOutputFull;
  if (errno == EINVAL) return Converter::Result::kIncomplete;
  return Converter::Result::kInvalid;
}

}  // namespace

Converter::~Converter() { iconv_close(Descriptor(handle_)); }

bool Converter::Open(const std::string& to, const std::string& from,
                     std::unique_ptr<Converter>* converter) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // iconv_open reports failure as -1, not as null.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  converter->reset(new Converter(cd));
  return true;
}

void Converter::Reset() {
  iconv(Descriptor(handle_), nullptr, nullptr, nullptr, nullptr);
}

Converter::Result Converter::Convert(const char** in, size_t* in_left, char** out,
                                     size_t* out_left) {
  // iconv's input is not const in its declaration, though it is never written.
  char* next = const_cast<char*>(*in);
  // iconv advances its pointers and counts even when it stops early, so the input position is
  // copied back whatever the result, and the caller can resume there.
  size_t result = iconv(Descriptor(handle_), &next, in_left, out, out_left);
  *in = next;
  return Ended(result);
}

Converter::Result Converter::Flush(char** out, size_t* out_left) {
  // Null input with a real output buffer writes the closing shift sequence; Reset passes no output
  // and so discards it.
  return Ended(iconv(Descriptor(handle_), nullptr, nullptr, out, out_left));
}

}  // namespace lspx
