#include "component.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace scripted {

std::atomic<long> live_objects{0};

namespace {

std::once_flag scenario_once;
const Scenario* scenario = nullptr;
std::mutex log_mutex;
bool live_objects_logged = false;

}  // namespace

const Scenario& CurrentScenario() {
  std::call_once(scenario_once,
                 [] { scenario = new Scenario(Scenario::Load(std::getenv("LSPX_SCENARIO"))); });
  return *scenario;
}

void LogCall(const std::string& line) {
  std::optional<std::string> path = CurrentScenario().Text("Log", "Path");
  if (!path || path->empty()) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  // Opened for each line, so that the log is complete whatever ends the process.
  FILE* log = std::fopen(path->c_str(), "ab");
  if (log == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), log);
  std::fputc('\n', log);
  std::fclose(log);
}

void LogLiveObjects() {
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (live_objects_logged) return;
    live_objects_logged = true;
  }
  LogCall("live objects: " + std::to_string(live_objects.load()));
}

std::string Utf8(BSTR text) {
  std::string narrow;
  int units = lstrlenW(text);
  if (units > 0) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      narrow.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, text, units, &narrow[0], size, nullptr, nullptr);
    }
  }
  return narrow;
}

std::string Quoted(BSTR text) {
  if (text == nullptr) return "null";
  return "\"" + Utf8(text) + "\"";
}

BSTR NewString(const std::string& text) {
  if (text.empty()) return SysAllocStringLen(nullptr, 0);
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                  nullptr, 0);
  if (units <= 0) return nullptr;
  BSTR string = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (string == nullptr) return nullptr;
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), string,
                      units);
  return string;
}

}  // namespace scripted
