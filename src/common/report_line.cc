/*
 * Builds the report stream on a buffer that collects text in 1024 bytes and passes it to stdout
 * when it fills, when the stream is flushed and when the buffer is destroyed.
 */
#include "common/report_line.h"

#include <cstdio>
#include <streambuf>

namespace {

class StandardOutputBuffer : public std::streambuf {
 public:
  StandardOutputBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }
  ~StandardOutputBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    // Draining empties the buffer first, so the character that did not fit, say the 1025th, has
    // room at the start.
    Drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    Drain();
    std::fflush(stdout);
    return 0;
  }

 private:
  void Drain() {
    std::fwrite(pbase(), 1, static_cast<size_t>(pptr() - pbase()), stdout);
    setp(buffer_, buffer_ + sizeof buffer_);
  }

  char buffer_[1024];
};

}  // namespace

std::ostream& Report() {
  static StandardOutputBuffer buffer;
  // The program never changes the global locale, so numbers print in the classic one.
  static std::ostream stream(&buffer);
  return stream;
}
