#include "engine/transfer.h"

#include "engine/core/directions.h"
#include "engine/platform/signal_cleanup.h"

namespace lspx {

namespace {

Status SignOnAndMove(const std::string& request_path, const std::string& profile,
                     const std::string& password, Outcome* outcome) {
  Request request;
  Status status = ReadRequest(request_path, &request);
  if (!status.ok()) return status;
  std::unique_ptr<System> system;
  status = OpenSystem(request, &system);
  if (!status.ok()) return status;
  status = system->SignOn(profile, password);
  if (!status.ok()) return status;
  return request.direction == Direction::kDownload
             ? Download(request, system.get(), outcome)
             : Upload(request, system.get(), outcome);
}

}  // namespace

Outcome CarryOutTransfer(const std::string& request_path, const std::string& profile,
                         const std::string& password) {
  Outcome outcome;
  Status status;
  {
    // A write past the file-size limit, to the PC file or to the system's files,
    // fails and is reported, and what it was writing is left as it was.
    IgnoreFileSizeSignal size_limit;
    status = SignOnAndMove(request_path, profile, password, &outcome);
  }
  for (const DataError& error : outcome.data_errors) {
    (IsWarning(error.kind) ? outcome.warnings : outcome.errors) = true;
  }
  outcome.completion_time = std::chrono::system_clock::now();
  for (std::string& message : outcome.messages) message = ShownRequestText(message);
  if (!status.ok()) {
    // Nothing was kept: the table or the PC file is as it was.
    outcome.rows = 0;
    outcome.html_tables = 0;
    outcome.failure = status.kind();
    // Messages quote names from the request, the system and the PC file; none of
    // their line breaks or control characters reaches the report as it is.
    outcome.description = ShownRequestText(status.message());
    outcome.messages.push_back(outcome.description);
  }
  return outcome;
}

}  // namespace lspx
