// A directory of the test's own, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique suffix over the X's in place, so this has to be a writable array.
    char name[] = "/tmp/lspx-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) return;
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    // The temporary stream is flushed and closed when this statement ends, so the file is complete
    // before its path is returned.
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }
  std::string Read(const std::string& name) const {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};
