// A PC file written whole or not at all: the rows go to a file beside the target,
// which replaces the target only when everything is written.
#pragma once

#include <string>

#include "status.h"

namespace lspx {

class OutputFile {
 public:
  ~OutputFile();  // removes the file beside the target unless committed

  // Starts writing the file that will replace `target`.
  static Status Create(const std::string& target, OutputFile** file);

  void Append(const char* data, size_t length) { buffer_.append(data, length); }
  void Append(const std::string& text) { buffer_.append(text); }
  void Append(char c) { buffer_.push_back(c); }
  // Where the current row starts, so that a row can be taken back whole.
  void Mark() { mark_ = buffer_.size(); }
  void Rewind() { buffer_.resize(mark_); }
  // Hands full buffers to the file, at a row's end.
  Status Flush(bool all);
  // Writes what is left, syncs, and puts the file in the target's place.
  Status Commit();

 private:
  OutputFile(int fd, std::string target, std::string temporary);
  int fd_;
  std::string target_;
  std::string temporary_;
  std::string buffer_;
  size_t mark_ = 0;
  bool committed_ = false;
};

}  // namespace lspx
