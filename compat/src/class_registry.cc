/*
 * Turns a class identifier into the path of the library that serves it, by way of a text file.
 * ClassRegistryPath gathers the environment setting and the executable's directory, and
 * SearchClassRegistry chooses the file from them. FindServerLibrary then reads that file line by
 * line, parsing each key with ParseGuid, until one equals the wanted class. Nothing is cached:
 * each lookup opens and reads the file again.
 */
#include "class_registry.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// Carriage returns are stripped too, so a registry file with CR LF line ends reads the same.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Reads exactly `digits` characters and does no bounds check: the caller must know that the text
// reaches offset + digits. ParseGuid ensures this by testing for 38 characters first.
bool ParseHex(const std::string& text, size_t offset, size_t digits, uint64_t* value) {
  *value = 0;
  for (size_t i = offset; i < offset + digits; ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    *value = *value * 16 + static_cast<uint64_t>(digit);
  }
  return true;
}

}  // namespace

namespace compat {

bool ParseGuid(const std::string& text, GUID* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, hexadecimal digits of either case
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return false;
  }
  uint64_t value;
  // Fields are stored as they are parsed, so a bad digit further on returns false with *guid
  // partly overwritten.
  if (!ParseHex(text, 1, 8, &value)) return false;
  guid->Data1 = static_cast<uint32_t>(value);
  if (!ParseHex(text, 10, 4, &value)) return false;
  guid->Data2 = static_cast<uint16_t>(value);
  if (!ParseHex(text, 15, 4, &value)) return false;
  guid->Data3 = static_cast<uint16_t>(value);
  // Starts of the eight byte pairs: two in the fourth group, then six after the dash at 24.
  static const size_t kByteOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ParseHex(text, kByteOffsets[i], 2, &value)) return false;
    guid->Data4[i] = static_cast<uint8_t>(value);
  }
  return true;
}

std::string SearchClassRegistry(const char* setting,
                                const std::string& executable_directory,
                                const std::string& installed) {
  // An explicit setting wins even when its file is missing, so that a mistyped
  // name fails instead of quietly picking up another registry.
  if (setting != nullptr && *setting != '\0') return setting;
  std::string beside = executable_directory + "/classes.reg";
  // With no installed registry the path beside the executable is returned even if no such file
  // exists; opening it then fails in FindServerLibrary.
  if (installed.empty() || access(beside.c_str(), F_OK) == 0) return beside;
  if (installed[0] == '/') return installed;
  return executable_directory + "/" + installed;
}

std::string ClassRegistryPath() {
  char executable[4096];
  // readlink does not terminate its result, so the path is built from the returned length. If it
  // fails, the directory stays ".".
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  std::string directory = ".";
  if (length > 0) {
    std::string path(executable, static_cast<size_t>(length));
    directory = path.substr(0, path.rfind('/'));
  }
  // COMPAT_INSTALLED_REGISTRY comes from the build: the installed registry,
  // relative to the installed executable so that the tree can move.
  return SearchClassRegistry(std::getenv("COM_CLASS_REGISTRY"), directory,
                             COMPAT_INSTALLED_REGISTRY);
}

bool FindServerLibrary(const std::string& registry_path, REFCLSID clsid,
                       std::string* library) {
  std::ifstream registry(registry_path);
  if (!registry) return false;
  std::string line;
  while (std::getline(registry, line)) {
    std::string entry = Trim(line);
    if (entry.empty() || entry[0] == '#') continue;
    size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    GUID listed;
    // A line with a malformed identifier is skipped like one for another class, and the rest of
    // the file is still read.
    if (!ParseGuid(Trim(entry.substr(0, equals)), &listed) ||
        !IsEqualGUID(listed, clsid)) {
      continue;
    }
    std::string path = Trim(entry.substr(equals + 1));
    // The first line that matches decides: with an empty path the lookup fails, and later lines
    // for the same class are not tried.
    if (path.empty()) return false;
    if (path[0] != '/') {
      size_t slash = registry_path.rfind('/');
      // For a registry at /opt/app/classes.reg, "lib/a.so" becomes /opt/app/lib/a.so. A registry
      // path without a slash leaves the entry as it is.
      if (slash != std::string::npos) path = registry_path.substr(0, slash + 1) + path;
    }
    *library = path;
    return true;
  }
  return false;
}

}  // namespace compat
