// The scripted component's scenarios.
#include <cstdint>

#include "scenario.h"

// Parses the raw bytes as a scenario, then looks up a status, a number and a numbered count,
// whatever the input held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scripted::Scenario scenario =
      scripted::Scenario::Parse(std::string(reinterpret_cast<const char*>(data), size));
  scenario.Status("DatabaseTransfer", "Status");
  scenario.Real("Results", "CompletionTime");
  scenario.CountNumbered("Results", "DataError");
  return 0;
}
