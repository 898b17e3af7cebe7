/*
 * Points standard output's descriptor at an unlinked temporary file and, in Finish, restores it
 * and reads the file back.
 */
#include "captured_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/report_line.h"

CapturedOutput::CapturedOutput() {
  // Text already buffered must go to the real output, not into the capture.
  std::fflush(stdout);
  char name[] = "/tmp/trnbatch-captured-XXXXXX";
  file_ = mkstemp(name);
  unlink(name);
  saved_ = dup(STDOUT_FILENO);
  dup2(file_, STDOUT_FILENO);
}

CapturedOutput::~CapturedOutput() { Finish(); }

std::string CapturedOutput::Finish() {
  // Already finished, as in the destructor after an explicit call.
  if (saved_ < 0) return std::string();
  Report().flush();
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  saved_ = -1;
  std::string bytes;
  char chunk[4096];
  ssize_t got;
  lseek(file_, 0, SEEK_SET);
  while ((got = read(file_, chunk, sizeof chunk)) > 0)
    bytes.append(chunk, static_cast<size_t>(got));
  close(file_);
  return bytes;
}
