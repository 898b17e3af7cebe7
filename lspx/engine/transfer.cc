#include "transfer.h"

#include <ctime>

namespace lspx {

namespace {

DATE Now() {
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  st.wSecond = static_cast<WORD>(local.tm_sec);
  DATE date = 0;
  SystemTimeToVariantTime(&st, &date);
  return date;
}

Status Run(const std::string& request_path, const std::string& profile,
           const std::string& password, Outcome* outcome) {
  Request request;
  Status status = ReadRequest(request_path, &request);
  if (!status.ok()) return status;
  std::unique_ptr<System> system;
  if (!(status = OpenSystem(request, &system)).ok()) return status;
  if (!(status = system->SignOn(profile, password)).ok()) return status;
  return request.direction == Direction::kDownload ? Download(request, system.get(), outcome)
                                                   : Upload(request, system.get(), outcome);
}

}  // namespace

Outcome RunTransfer(const std::string& request_path, const std::string& profile,
                    const std::string& password) {
  Outcome outcome;
  Status status = Run(request_path, profile, password, &outcome);
  for (const DataError& error : outcome.data_errors) {
    (IsWarning(error.kind) ? outcome.warnings : outcome.errors) = true;
  }
  outcome.completion_time = Now();
  if (!status.ok()) {
    // Nothing was kept: the table or the PC file is as it was.
    outcome.rows = 0;
    outcome.html_tables = 0;
    outcome.status = status.code();
    outcome.description = status.message();
    outcome.messages.push_back(status.message());
    return outcome;
  }
  outcome.status = outcome.data_errors.empty() ? S_OK : S_FALSE;
  return outcome;
}

}  // namespace lspx
