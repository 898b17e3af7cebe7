// Conversions between character sets by the operating system's own tables, for the
// PC file's character set (pcfile/charset.h). A Converter keeps state between
// calls, as shifting sets need: one serves one thread at a time.
//
// Each call converts a whole buffer, so that a field costs one call, not one a byte.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace lspx {

class Converter {
 public:
  // How a call ended.
  enum class Result {
    kDone,        // all of the input was converted (for Flush: the state written)
    kOutputFull,  // the output buffer is full: call again with room
    kInvalid,     // the input stops at a sequence the set cannot convert
    kIncomplete,  // the input ends inside a character
  };

  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // A converter from the set `from` to the set `to`, named as the system names
  // them. Stores it in *converter and returns true; returns false, leaving
  // *converter as it was, when the system knows no such conversion.
  static bool Open(const std::string& to, const std::string& from,
                   std::unique_ptr<Converter>* converter);

  // Back to the initial state, anything held back forgotten.
  void Reset();
  // Converts from *in (*in_left bytes) to *out (*out_left bytes of room), moving
  // both on past what was converted, however the call ends.
  Result Convert(const char** in, size_t* in_left, char** out, size_t* out_left);
  // Writes what a converter holds back until it knows what follows, and the shift
  // back to the initial state, moving *out on past it.
  Result Flush(char** out, size_t* out_left);

 private:
  explicit Converter(void* handle) : handle_(handle) {}
  void* handle_;  // the system's own descriptor
};

}  // namespace lspx
