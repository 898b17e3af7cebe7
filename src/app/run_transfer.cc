/*
 * Runs one transfer from command line to exit code. RunTransfer checks the argument count, turns
 * the arguments into automation strings, starts COM and creates the transfer object; RunRequest
 * then hands over the credentials, calls Transfer and picks the exit code from its HRESULT. The
 * outcome is reported first, then the results, both read from that same object, so it is released
 * only after RunRequest returns.
 */
#include "app/run_transfer.h"

#include <cstdlib>

#include "app/elapsed_time.h"
#include "app/print_usage.h"
#include "common/automation_string.h"
#include "common/exit_code.h"
#include "common/report_line.h"
#include "common/secret.h"
#include "component/lspx_create.h"
#include "level/product_level.h"
#include "report/failure_report.h"
#include "report/results_report.h"
#include "request/resolve_request_file.h"

namespace {

void ReportLevel() {
  ProductLevel level;
  // A failed query prints no level and the run goes on.
  if (QueryProductLevel(&level.version, &level.release, &level.modification,
                        level.service_level, sizeof level.service_level)) {
    ReportProductLevel(level);
  }
}

void ReportFailedTransfer(DatabaseTransfer* transfer, const char* request_argument,
                          HRESULT status) {
  Report() << "Transfer request " << request_argument << " FAILED." << std::endl;
  Report() << std::endl;
  ReportErrorInfo(status);
  lspxErrors* errors = nullptr;
  HRESULT hr = transfer->get_Errors(&errors);
  if (FAILED(hr)) {
    // The exit code is already ExitRunFailed, and RunRequest still goes on to report the results.
    Report() << "Unable to retrieve LKX Error collection.  hr = " << hr << std::endl;
    return;
  }
  if (errors != nullptr) {
    errors->AddRef();
    ReportTransferErrors(errors);
    errors->Release();
  }
}

void ReportSuccessfulTransfer(const char* request_argument, DWORD start) {
  // Read before anything is printed, so that writing the report does not count as transfer time.
  DWORD end = GetTickCount();
  Report() << "Transfer request " << request_argument << " SUCCESSFUL." << std::endl;
  Report() << std::endl;
  ReportElapsedTime(start, end);
}

// Results are reported after either outcome, whenever the library gives them.
void ReportResults(DatabaseTransfer* transfer) {
  DatabaseTransferResults* results = nullptr;
  HRESULT hr = transfer->get_Results(&results);
  if (FAILED(hr) || results == nullptr) return;
  results->AddRef();
  ReportTransferResults(results);
  results->Release();
}

ExitCode RunRequest(DatabaseTransfer* transfer, const char* request_argument,
                    BSTR request_file, BSTR user_id, BSTR password) {
  // The span covers signing on as well as the transfer itself.
  DWORD start = GetTickCount();
  transfer->put_UserID(user_id);
  transfer->put_Password(password);
  HRESULT status = transfer->Transfer(request_file);
  ExitCode exit_code;
  if (FAILED(status)) {
    exit_code = ExitRunFailed;
    ReportFailedTransfer(transfer, request_argument, status);
  } else {
    // Both are successes to FAILED: S_OK (0) gives exit code 0, while another success status such
    // as S_FALSE (1) gives 1.
    exit_code = status == S_OK ? ExitTransferSucceeded : ExitTransferSucceededWithInfo;
    ReportSuccessfulTransfer(request_argument, start);
  }
  ReportResults(transfer);
  return exit_code;
}

}  // namespace

void RunTransfer(int argument_count, char* arguments[]) {
  // The program's name counts too, so three arguments make 4.
  if (argument_count != 4) {
    PrintUsage();
    std::exit(ExitRunFailed);
  }
  const char* request_argument = arguments[1];
  BSTR request_file = nullptr;
  if (!ResolveRequestFile(request_argument, &request_file)) std::exit(ExitRunFailed);
  BSTR user_id = ToAutomationString(arguments[2]);
  BSTR password = ToAutomationString(arguments[3]);
  // From here the password lives only in its automation string.
  ClearArgument(arguments[3]);
  ClearCommandLineArgument(3);

  HRESULT hr = CoInitialize(nullptr);
  // CoUninitialize must pair with a successful CoInitialize, so this path frees the strings and
  // leaves it out.
  if (FAILED(hr)) {
    Report() << "CoInitialize Failed: " << hr << std::endl;
    SysFreeString(request_file);
    SysFreeString(user_id);
    FreeSecretString(password);
    std::exit(ExitRunFailed);
  }

  ReportLevel();

  ExitCode exit_code;
  DatabaseTransfer* transfer = nullptr;
  hr = CreateLspxObject(CLSID_DatabaseTransfer, IID_DatabaseTransfer,
                        reinterpret_cast<void**>(&transfer));
  if (FAILED(hr) || transfer == nullptr) {
    Report() << "Unable to create lspx DatabasTransfer object.  rc " << hr << std::endl;
    Report() << "Verify that Larkspan Express R510 or later is installed." << std::endl;
    exit_code = ExitRunFailed;
  } else {
    exit_code = RunRequest(transfer, request_argument, request_file, user_id, password);
    // The object has to go before CoUninitialize, which may unload the library that holds its
    // code.
    transfer->Release();
  }

  SysFreeString(user_id);
  FreeSecretString(password);
  SysFreeString(request_file);
  CoUninitialize();
  // std::exit does not unwind this function, so the strings and COM are released by hand above; it
  // does destroy static objects, which flushes the report stream.
  std::exit(exit_code);
}
