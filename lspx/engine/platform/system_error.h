// How a call to the operating system ended, for every service of the platform seam.
#pragma once

#include <string>
#include <utility>

namespace lspx {

// With no error, or with the system's words for the one it met ("No space left on
// device"), which the caller's message quotes: one sentence, without its full stop.
class SystemError {
 public:
  SystemError() = default;  // none
  explicit SystemError(std::string words) : words_(std::move(words)) {}
  bool failed() const { return !words_.empty(); }
  const std::string& words() const { return words_; }

 private:
  std::string words_;
};

}  // namespace lspx
