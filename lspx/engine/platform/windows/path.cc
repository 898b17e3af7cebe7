// File names on Windows: '\' and '/' both separate folders, and a drive letter's
// colon ends a part too ("C:name" is name in drive C's current folder).
#include "engine/platform/path.h"

namespace lspx {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(const std::string& name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

size_t FileNameStart(const std::string& path) {
  size_t last = path.find_last_of("\\/");
  if (last != std::string::npos) return last + 1;
  return HasDrive(path) ? 2 : 0;
}

std::string FolderOf(const std::string& path) {
  size_t start = FileNameStart(path);
  if (start == 0) return ".";
  // A root keeps its separator: "C:\" and "\" are folders, "C:" and "" are not.
  if (start == 1 || (start == 3 && HasDrive(path)) || !IsSeparator(path[start - 1]))
    return path.substr(0, start);
  return path.substr(0, start - 1);
}

bool StandsAlone(const std::string& name) {
  return HasDrive(name) || (!name.empty() && IsSeparator(name[0]));
}

std::string Beside(const std::string& folder, const std::string& name) {
  if (name.empty() || StandsAlone(name)) return name;
  if (!folder.empty() && (IsSeparator(folder.back()) || folder.back() == ':'))
    return folder + name;
  return folder + "\\" + name;
}

}  // namespace lspx
