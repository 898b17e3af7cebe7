// Captures what the code under test writes to standard output, as bytes: the
// report stream and printf alike, after the platform's text-mode translation.
#pragma once

#include <string>

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  // Flushes both ways of writing, stops capturing and returns the bytes written.
  std::string Finish();

 private:
  int saved_ = -1;
  int file_ = -1;
};
