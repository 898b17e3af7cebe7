// Runs a fuzz target over files, for builds without libFuzzer: each argument is a
// file, or a directory of files, given to the target once.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Replay(const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (directory != nullptr) {
    int count = 0;
    while (dirent* entry = readdir(directory)) {
      if (entry->d_name[0] != '.') count += Replay(path + "/" + entry->d_name);
    }
    closedir(directory);
    return count;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  int count = 0;
  for (int i = 1; i < argc; ++i) count += Replay(argv[i]);
  std::printf("%d inputs\n", count);
  return count > 0 ? 0 : 1;
}
