// Reading a file from its start to its end: the request file and an upload's PC
// file. Names are UTF-8, as the request gives them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/platform/system_error.h"

namespace lspx {

class InputFile {
 public:
  ~InputFile();  // closes it
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` to read. Stores it in *file on success; leaves *file as it was on
  // failure. A folder opens too: is_folder() says so, and Read fails.
  static SystemError Open(const std::string& path, std::unique_ptr<InputFile>* file);

  bool is_folder() const { return folder_; }
  // Reads up to `length` bytes into `data` and stores how many in *got: 0 at the
  // end of the file, and after a failure.
  SystemError Read(char* data, size_t length, size_t* got);

 private:
  InputFile(void* handle, bool folder) : handle_(handle), folder_(folder) {}
  void* handle_;  // the system's own: a descriptor or a handle
  bool folder_;
};

}  // namespace lspx
