// Request files, as the library reads them from outside.
#include <cstdint>

#include "engine/core/request.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = WriteScratch(".dtf", data, size);
  lspx::Request request;
  lspx::ReadRequest(path, &request);
  unlink(path.c_str());
  return 0;
}
