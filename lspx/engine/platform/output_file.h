// A download's PC file, written whole or not at all where the file system allows.
//
// What `target` names decides how it is written:
// - a regular file, or none yet: the rows go to a new file in the same directory,
//   which is synced and renamed over the target only when everything is written.
//   It keeps the old file's permission bits, and its owner and group where the
//   process may set them. Until then the new file has no name where the file
//   system allows, so that not even SIGKILL leaves it behind; else it is named
//   "<target>.lspx-XXXXXX" and removed on failure, SIGINT, SIGTERM and SIGHUP.
//   A file that the user running the transfer may not write in place is refused,
//   whatever its folder allows.
// - a symbolic link: followed (a dangling one too), and the file it leads to is
//   replaced as above; the link stays.
// - a device, FIFO or other file that is not regular: opened and written in
//   place as a stream, never replaced. What was handed to it stays there even when
//   the transfer fails later (streamed() then says so).
// - a directory: refused.
//
// The buffering and the order of the calls are this file's; the calls themselves
// are the file system's (file_system.h).
#pragma once

#include <memory>
#include <string>

#include "engine/base/row_buffer.h"
#include "engine/base/status.h"
#include "engine/platform/file_system.h"

namespace lspx {

// Its bytes are appended as to any RowBuffer, and handed to the file by Flush.
class OutputFile : public RowBuffer {
 public:
  ~OutputFile();  // leaves nothing behind unless committed

  // Starts writing the file that will replace `target`. Stores the new file in
  // *file on success; leaves *file as it was on failure. The first form writes
  // through DefaultFileSystem(); `files` must outlive the file.
  static Status Create(const std::string& target, std::unique_ptr<OutputFile>* file);
  static Status Create(FileSystem* files, const std::string& target,
                       std::unique_ptr<OutputFile>* file);

  // Hands full buffers to the file, at a row's end.
  Status Flush(bool all);
  // Writes what is left, syncs, and puts the file in the target's place.
  Status Commit();

  // True when the target is written in place and has been given bytes already:
  // a failure from now on cannot leave it as it was.
  bool streamed() const { return handed_ && file_->in_place(); }
  // The end of a failure message: what became of the target.
  std::string Outcome() const;

 private:
  explicit OutputFile(std::string target);
  Status Failure(const SystemError& error) const;

  std::unique_ptr<NewFile> file_;
  std::string target_;  // as the request gave it, for messages
  bool handed_ = false;
};

}  // namespace lspx
