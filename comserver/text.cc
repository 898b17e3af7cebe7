/*
 * Converts between UTF-8 and automation strings with two calls of the Windows converter each: the
 * first measures, the second fills a result of that size.
 */
#include "comserver/text.h"

namespace comserver {

std::string Utf8FromAutomation(BSTR text) {
  std::string narrow;
  // lstrlenW gives 0 for null, so null and empty text both leave below.
  int units = lstrlenW(text);
  if (units == 0) return narrow;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return narrow;
  narrow.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, text, units, &narrow[0], bytes, nullptr, nullptr);
  return narrow;
}

BSTR NewAutomationString(const std::string& text) {
  if (text.empty()) return SysAllocStringLen(nullptr, 0);
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                  nullptr, 0);
  if (units <= 0) return nullptr;
  // SysAllocStringLen adds the closing null beyond these units.
  BSTR string = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (string == nullptr) return nullptr;
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), string,
                      units);
  return string;
}

}  // namespace comserver
