/*
 * Loads the scenario once, whichever thread asks first, and appends whole lines to the log it
 * names, one thread at a time under log_mutex.
 */
#include "component.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace scripted {

namespace {

std::once_flag scenario_once;
const Scenario* scenario = nullptr;
std::mutex log_mutex;
bool live_objects_logged = false;

}  // namespace

const Scenario& CurrentScenario() {
  std::call_once(scenario_once, [] {
    // Never freed, so that logging still works from destructors run at unload or process exit.
    scenario = new Scenario(Scenario::Load(std::getenv("LSPX_SCENARIO")));
  });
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
    // The inner block gives up log_mutex before LogCall locks it again; std::mutex is not
    // recursive, so holding it would deadlock.
    std::lock_guard<std::mutex> lock(log_mutex);
    if (live_objects_logged) return;
    live_objects_logged = true;
  }
  LogCall("live objects: " + std::to_string(comserver::live_objects.load()));
}

std::string Quoted(BSTR text) {
  if (text == nullptr) return "null";
  std::string quoted = "\"";
  quoted += Utf8FromAutomation(text);
  quoted += '"';
  return quoted;
}

}  // namespace scripted
