// Loading a library through the dynamic loader.
#include "engine/platform/shared_library.h"

#include <dlfcn.h>

namespace lspx {

std::string SharedLibraryName(const std::string& stem, int version) {
  return "lib" + stem + ".so." + std::to_string(version);
}

std::string SharedLibraryRemedy(const std::string& package) {
  return "Install Debian's package " + package + ".";
}

void* LoadSharedLibrary(const std::string& name, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the library's symbols out of the lookups of libraries loaded later.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message as it returns it, so it is called once and kept.
    const char* why = dlerror();
    *error = why != nullptr ? why : name;
  }
  return handle;
}

void* SharedLibrarySymbol(void* library, const char* symbol) {
  return dlsym(library, symbol);
}

}  // namespace lspx
