#include "report/results_report.h"

#include "common/automation_string.h"
#include "common/report_line.h"

namespace {

const char* const kDataErrorTypeTexts[] = {
    "lspdtWarningTruncation = 1",   "lspdtWarningRounding\t= 2",
    "lspdtWarningMissingData\t= 3", "lspdtWarningUntranslatableField\t= 4",
    "lspdtErrorTruncation\t= 5",    "lspdtErrorRounding\t= 6",
    "lspdtErrorMissingData\t= 7",   "lspdtErrorUntranslatableField\t= 8",
};

const char* FlagText(VARIANT_BOOL flag) {
  return flag == VARIANT_TRUE ? "TRUE" : "FALSE";
}

void ReportCompletionTime(DatabaseTransferResults* results) {
  DATE completion = 0.0;
  HRESULT hr = results->get_CompletionTime(&completion);
  if (FAILED(hr)) {
    Report() << "Unable to retrieve completion time.  hr = " << hr << std::endl;
    return;
  }
  // A value the conversion rejects leaves the fields as they start, all zero.
  SYSTEMTIME time = {};
  VariantTimeToSystemTime(completion, &time);
  Report() << "   CompletionTime          = " << time.wYear << "-" << time.wMonth << "-"
           << time.wDay << " " << time.wHour << ":" << time.wMinute << ":" << time.wSecond
           << "." << time.wMilliseconds << std::endl;
}

// The three reads are unchecked on purpose: a value that cannot be read prints as the
// 0 it starts as, and the group keeps its three lines.
void ReportDataError(DatabaseDataError* item) {
  LONG type = 0;
  item->get_ErrorType(&type);
  BSTR text = nullptr;
  DataErrorTypeText(type, &text);
  Report() << "      Error Type:    " << ToNarrowText(text) << std::endl;
  SysFreeString(text);
  LONG row = 0;
  item->get_ErrorRow(&row);
  Report() << "      Error Row:     " << row << std::endl;
  LONG column = 0;
  item->get_ErrorColumn(&column);
  Report() << "      Error Column:  " << column << std::endl;
  Report() << std::endl;
}

void ReportDataErrors(DatabaseDataErrors* errors) {
  // Unchecked on purpose: a count that cannot be read stays 0, and nothing is listed.
  LONG count = 0;
  errors->get_Count(&count);
  if (count > 0) Report() << "   Data Error/Warning Messages:" << std::endl;
  for (LONG index = 1; index <= count; ++index) {
    DatabaseDataError* item = nullptr;
    HRESULT hr = errors->Item(index, &item);
    // An item that is not there cannot be read: it ends the list like a failure.
    if (FAILED(hr) || item == nullptr) {
      Report() << "Unable to get DatabaseDataError object.  hr = " << hr << std::endl;
      break;
    }
    ReportDataError(item);
    item->Release();
  }
}

}  // namespace

void DataErrorTypeText(LONG code, BSTR* text) {
  const char* name = "Unknown error";
  if (code >= lspdtWarningTruncation && code <= lspdtErrorUntranslatableField) {
    name = kDataErrorTypeTexts[code - lspdtWarningTruncation];
  }
  *text = ToAutomationString(name);
}

void ReportTransferResults(DatabaseTransferResults* results) {
  ReportCompletionTime(results);

  LONG rows = 0;
  HRESULT hr = results->get_RowsTransferred(&rows);
  if (FAILED(hr)) {
    Report() << "Unable to retrieve RowsTransferred.  hr = " << hr << std::endl;
  } else {
    Report() << "   Rows Transferred        = " << rows << std::endl;
  }

  // Unchecked on purpose, as are the two flags below: a value that cannot be read
  // prints as it starts (0, FALSE), and the report keeps its lines.
  LONG tables = 0;
  results->get_HTMLTablesTransferred(&tables);
  Report() << "   HTML Tables Transferred = " << tables << std::endl;

  // One value for both flags: a failed errors read shows the warnings flag.
  VARIANT_BOOL occurred = VARIANT_FALSE;
  results->get_DataWarningsOccurred(&occurred);
  Report() << "   Data Warnings Occurred  = " << FlagText(occurred) << std::endl;
  results->get_DataErrorsOccurred(&occurred);
  Report() << "   Data Errors Occurred    = " << FlagText(occurred) << std::endl;

  DatabaseDataErrors* errors = nullptr;
  hr = results->get_DataErrors(&errors);
  if (SUCCEEDED(hr) && errors != nullptr) {
    ReportDataErrors(errors);
    errors->Release();
  }
  results->Release();
}
