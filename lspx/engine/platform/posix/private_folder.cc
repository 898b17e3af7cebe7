// A folder made by mkdtemp, mode 0700, under TMPDIR or /tmp.
#include "engine/platform/private_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lspx {

PrivateFolder::~PrivateFolder() {
  for (const std::string& file : files_) unlink(file.c_str());
  // rmdir removes only an empty folder, so the files go first; one never named through File()
  // keeps the folder in place.
  rmdir(path_.c_str());
}

SystemError PrivateFolder::Create(std::unique_ptr<PrivateFolder>* folder) {
  const char* base = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is passed over for /tmp.
  std::string name = base != nullptr && base[0] == '/' ? base : "/tmp";
  name += "/lspx-XXXXXX";
  // mkdtemp writes the chosen name over the six X's in place, so `name` then holds the real path.
  if (mkdtemp(name.data()) == nullptr) return SystemError(std::strerror(errno));
  folder->reset(new PrivateFolder(name));
  return SystemError();
}

std::string PrivateFolder::File(const std::string& name) {
  files_.push_back(path_ + "/" + name);
  return files_.back();
}

}  // namespace lspx
