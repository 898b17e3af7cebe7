// Removing a half-written file when SIGINT, SIGTERM or SIGHUP ends the process.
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
