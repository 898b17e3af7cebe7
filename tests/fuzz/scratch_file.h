// A file of this process's own that a fuzz input is written to, for parsers that
// read files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

inline std::string WriteScratch(const char* suffix, const uint8_t* data, size_t size) {
  std::string path = "/tmp/trnbatch-fuzz-" + std::to_string(getpid()) + suffix;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return path;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  return path;
}
