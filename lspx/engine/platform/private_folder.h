// A folder of the process's own, for files that a library writes by name (a
// spreadsheet writer's workbook and its scratch files): made new under the user's
// temporary folder, readable by this user alone, and removed with what was named
// in it when it goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/system_error.h"

namespace lspx {

class PrivateFolder {
 public:
  ~PrivateFolder();  // removes the files named by File(), then the folder
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // Makes a new folder. Stores it in *folder on success; leaves *folder as it was
  // on failure.
  static SystemError Create(std::unique_ptr<PrivateFolder>* folder);

  // The folder's name, as the platform's narrow file calls open it.
  const std::string& path() const { return path_; }
  // The name of the file `name` in the folder, to be removed with it.
  std::string File(const std::string& name);

 private:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace lspx
