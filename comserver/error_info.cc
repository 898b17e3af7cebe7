/*
 * Fills a fresh COM error object with the texts and puts it on the thread. A failing step is not
 * reported, so the caller learns nothing of it.
 */
#include "comserver/error_info.h"

#include "comserver/text.h"

namespace comserver {

void SetThreadErrorInfo(const std::string* description, const std::string* source) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || create == nullptr) return;
  if (description != nullptr) {
    BSTR text = NewAutomationString(*description);
    create->SetDescription(text);
    SysFreeString(text);
  }
  if (source != nullptr) {
    BSTR text = NewAutomationString(*source);
    create->SetSource(text);
    SysFreeString(text);
  }
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(
          create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    // SetErrorInfo takes a reference of its own, so this one is released.
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

}  // namespace comserver
