// A download's PC file, written whole or not at all where the file system allows.
//
// What `target` names decides how it is written:
// - a regular file, or none yet: the rows go to a new file in the same directory,
//   which is synced and renamed over the target only when everything is written.
//   It keeps the old file's permission bits, and its owner and group where the
//   process may set them. Until then the new file has no name (O_TMPFILE), so that
//   not even SIGKILL leaves it behind; where the file system cannot do that it is
//   named "<target>.lspx-XXXXXX" and removed on failure, SIGINT, SIGTERM and SIGHUP.
//   A file that the user running the transfer may not write in place
//   (access(W_OK)) is refused, whatever its folder allows.
// - a symbolic link: followed (a dangling one too), and the file it leads to is
//   replaced as above; the link stays.
// - a device, FIFO or other file that is not regular: opened and written in
//   place as a stream, never replaced. What was handed to it stays there even when
//   the transfer fails later (streamed() then says so).
// - a directory: refused.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "engine/base/row_buffer.h"
#include "engine/base/status.h"
#include "engine/platform/signal_cleanup.h"

namespace lspx {

// Its bytes are appended as to any RowBuffer, and handed to the file by Flush.
class OutputFile : public RowBuffer {
 public:
  ~OutputFile();  // leaves nothing behind unless committed

  // Starts writing the file that will replace `target`. Stores the new file in
  // *file on success; leaves *file as it was on failure.
  static Status Create(const std::string& target, std::unique_ptr<OutputFile>* file);

  // Hands full buffers to the file, at a row's end.
  Status Flush(bool all);
  // Writes what is left, syncs, and puts the file in the target's place.
  Status Commit();

  // True when the target is written in place and has been given bytes already:
  // a failure from now on cannot leave it as it was.
  bool streamed() const { return stream_ && handed_; }
  // The end of a failure message: what became of the target.
  std::string Outcome() const;

 private:
  OutputFile(int fd, std::string target);
  Status Failure(int error) const;
  Status LinkAndRename();

  int fd_;
  std::string target_;     // as the request gave it, for messages
  std::string path_;       // the regular file that is replaced
  std::string temporary_;  // the name beside it, while it has one
  bool stream_ = false;
  bool unnamed_ = false;
  bool handed_ = false;
  bool committed_ = false;
  off_t synced_ = 0;  // where the writing handed to the kernel to start ends
  RemoveOnSignal* cleanup_ = nullptr;
};

}  // namespace lspx
