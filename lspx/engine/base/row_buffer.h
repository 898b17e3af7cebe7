// Bytes of a PC file being written, row by row, so that a row can be taken back
// whole. A download formats into these, and the output file is one of them.
#pragma once

#include <cstddef>
#include <string>

namespace lspx {

class RowBuffer {
 public:
  void Append(const char* data, size_t length) { buffer_.append(data, length); }
  void Append(const std::string& text) { buffer_.append(text); }
  // A literal, without making a string of it first.
  template <size_t N>
  void Append(const char (&text)[N]) {
    buffer_.append(text, N - 1);
  }
  void Append(char c) { buffer_.push_back(c); }
  // Where the current row starts, so that a row can be taken back whole.
  void Mark() { mark_ = buffer_.size(); }
  void Rewind() { buffer_.resize(mark_); }

  const std::string& bytes() const { return buffer_; }
  void Clear() {
    buffer_.clear();
    mark_ = 0;
  }

 protected:
  std::string buffer_;
  size_t mark_ = 0;
};

}  // namespace lspx
