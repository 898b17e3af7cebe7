// Prints, one line for each argument, the full path that SearchPathA finds for
// it as the program searches (no path list), or "error N" with the last error.
// The search tests run a copy of it from a folder of their own, since the
// executable's folder is the first place searched.
#include <cstdio>

#include "compat.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char buffer[MAX_PATH + 1];
    DWORD length = SearchPathA(nullptr, argv[i], nullptr, MAX_PATH, buffer, nullptr);
    if (length == 0 || length > MAX_PATH) {
      std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
    } else {
      std::printf("%s\n", buffer);
    }
  }
  return 0;
}
