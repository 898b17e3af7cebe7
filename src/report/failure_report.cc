#include "report/failure_report.h"

#include "common/automation_string.h"
#include "common/report_line.h"

void ReportErrorInfo(HRESULT status) {
  Report() << "     hr:          " << status << std::endl;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return;
  // Unchecked on purpose: a text that cannot be read stays null and prints as nothing
  // after its label; the report's lines do not change.
  BSTR description = nullptr;
  info->GetDescription(&description);
  BSTR source = nullptr;
  info->GetSource(&source);
  Report() << "     Description: " << ToNarrowText(description) << std::endl;
  Report() << "     Source:      " << ToNarrowText(source) << std::endl;
  SysFreeString(description);
  SysFreeString(source);
  info->Release();
}

void ReportTransferErrors(lspxErrors* errors) {
  // Unchecked on purpose: a count that cannot be read stays 0, and the list is empty.
  LONG count = 0;
  errors->get_Count(&count);
  if (count > 0) {
    Report() << std::endl;
    Report() << count << " Larkspan Error Messages:" << std::endl;
  }
  for (LONG index = 1; index <= count; ++index) {
    lspxError* item = nullptr;
    HRESULT hr = errors->Item(index, &item);
    // An item that is not there cannot be read: it ends the list like a failure.
    if (FAILED(hr) || item == nullptr) {
      Report() << "   Unable to retrieve lspxError object: " << hr << std::endl;
      break;
    }
    // Unchecked on purpose: a text that cannot be read prints as an empty message.
    BSTR text = nullptr;
    item->get_Text(&text);
    Report() << "   " << ToNarrowText(text) << std::endl;
    SysFreeString(text);
    Report() << std::endl;
    item->Release();
  }
  errors->Release();
}
