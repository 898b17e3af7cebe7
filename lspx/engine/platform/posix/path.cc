// File names on POSIX: '/' alone separates folders.
#include "engine/platform/path.h"

namespace lspx {

size_t FileNameStart(const std::string& path) {
  size_t slash = path.rfind('/');
  // "a/b.txt" gives 2; a path that ends in '/' gives its size, an empty file name.
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The root keeps its slash: "/x" gives "/", while "a/b" gives "a".
  return path.substr(0, slash == 0 ? 1 : slash);
}

bool StandsAlone(const std::string& name) { return !name.empty() && name[0] == '/'; }

std::string Beside(const std::string& folder, const std::string& name) {
  // An empty name stays empty, not "folder/".
  if (name.empty() || StandsAlone(name)) return name;
  return folder + "/" + name;
}

}  // namespace lspx
