#include "report/failure_report.h"

#include "common/automation_string.h"
#include "common/report_line.h"

void ReportErrorInfo(HRESULT status) {
  Report() << "     hr:          " << status << std::endl;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return;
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
    BSTR text = nullptr;
    item->get_Text(&text);
    Report() << "   " << ToNarrowText(text) << std::endl;
    SysFreeString(text);
    Report() << std::endl;
    item->Release();
  }
  errors->Release();
}
