// The calls that replace a file as a whole, which a download's OutputFile makes in
// the order that keeps its promise (output_file.h): every byte handed over, then
// synced, then the new file put in the target's place, then the folder synced.
//
// The operating system's own is DefaultFileSystem(); tests give an OutputFile one
// of their own, which can record the calls and fail any of them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/platform/system_error.h"

namespace lspx {

// The file being written: a new one beside the target, or the target itself where
// it is not a file that can be replaced (a device, a FIFO).
class NewFile {
 public:
  virtual ~NewFile() = default;  // closes it; a new file not in place is removed

  // True when the target is written in place: Sync, Replace and SyncFolder are then
  // not called, and Close ends it.
  virtual bool in_place() const = 0;
  // Hands the first bytes of `data`, perhaps fewer than `length`, to the file and
  // stores how many in *written (0 after a failure).
  virtual SystemError Write(const char* data, size_t length, size_t* written) = 0;
  // A hint that the system may start writing what it was handed, so that Sync waits
  // for less. It promises nothing.
  virtual void StartWriting() = 0;
  // Returns once every byte handed to the file is kept on its disk.
  virtual SystemError Sync() = 0;
  // Puts the new file in the target's place in one step: until it succeeds the old
  // target stays whole, and after it the file is not removed.
  virtual SystemError Replace() = 0;
  // Closes the file; no call but SyncFolder comes after it.
  virtual SystemError Close() = 0;
  // Returns once the target's folder, and so the Replace, is kept on its disk.
  virtual SystemError SyncFolder() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Starts the file that will replace `target`, or be written in place of it: what
  // each kind of target gets is output_file.h's. Stores it in *file on success;
  // leaves *file as it was on failure.
  virtual SystemError Begin(const std::string& target,
                            std::unique_ptr<NewFile>* file) = 0;
};

// The operating system's, for the life of the process; never null.
FileSystem* DefaultFileSystem();

}  // namespace lspx
