// Removing a half-written file when SIGINT, SIGTERM or SIGHUP ends the process, and
// not dying of SIGXFSZ while a transfer writes.
//
// The library runs inside its caller's process, so the handlers are installed
// only while some RemoveOnSignal is alive, and only for signals that would end the
// process (one set to SIG_IGN is left alone). The handler is async-signal-safe: it
// unlinks the armed names and then hands the signal on, to the handler that was
// there before or to the default action, so that the process still dies of it.
// When the last RemoveOnSignal goes, each handler that is still ours is put back
// as it was. SIGKILL cannot be caught: files that must not outlive a kill are
// unnamed until complete (output_file.h).
#pragma once

#include <string>

namespace lspx {

// Keeps SIGXFSZ from ending the process while one lives: a write past the file-size
// limit (RLIMIT_FSIZE) then fails with EFBIG ("File too large"), which the transfer
// reports, where the signal's default action would end the process with no report
// and no cleanup. Only a signal at its default action is set to be ignored, and it
// is put back when the last one goes, where it is still ignored; a handler of the
// caller's stays, and the write fails just the same once it returns.
class IgnoreFileSizeSignal {
 public:
  IgnoreFileSizeSignal();
  ~IgnoreFileSizeSignal();
  IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
  IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;
};

class RemoveOnSignal {
 public:
  RemoveOnSignal();
  ~RemoveOnSignal();  // disarms, and puts the handlers back when it is the last
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  // The file to remove if a signal ends the process now; false when the name is
  // too long or all slots are taken (the file is then not removed on a signal).
  bool Arm(const std::string& path);
  void Disarm();

 private:
  int slot_ = -1;
};

}  // namespace lspx
