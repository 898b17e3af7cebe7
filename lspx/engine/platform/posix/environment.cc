/*
 * Collects the matching names from environ in one pass, then unsets them in a second.
 */
#include "engine/platform/environment.h"

#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace lspx {

void RemoveEnvironmentVariables(const char* prefix) {
  // Names first: unsetenv changes environ under the loop.
  size_t length = std::strlen(prefix);
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (std::strncmp(*entry, prefix, length) == 0 && equals != nullptr) {
      // The name ends before the first '=': for "ABC=1" the difference is 3, which gives "ABC".
      // Entries without '=' are skipped.
      names.emplace_back(*entry, static_cast<size_t>(equals - *entry));
    }
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

}  // namespace lspx
