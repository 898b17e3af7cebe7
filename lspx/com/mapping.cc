/*
 * Turns the engine's outcome into the numbers and dates a COM caller sees. A recorded failure
 * decides the status by itself; messages and data errors count only when there is none. Both
 * switches name their kinds without a default, so that a compiler can warn about a kind they lack,
 * and the return after each serves a value outside the list.
 */
#include "mapping.h"

#include <ctime>

namespace lspx {

HRESULT TransferStatus(const Outcome& outcome) {
  // S_FALSE is a success code, so a caller testing FAILED sees a transfer with warnings as done.
  if (!outcome.failure) {
    // A warning of the transfer's own (the system did not keep every row) is news
    // as a data error is.
    return outcome.data_errors.empty() && outcome.messages.empty() ? S_OK : S_FALSE;
  }
  switch (*outcome.failure) {
    case FailureKind::kRequestFile:
      return LSPX_E_REQUEST;
    case FailureKind::kSystem:
      return LSPX_E_SYSTEM;
    case FailureKind::kPcFile:
      return LSPX_E_PCFILE;
    case FailureKind::kDataErrors:
      return LSPX_E_DATAERROR;
    case FailureKind::kNotPermitted:
      return LSPX_E_NOTALLOWED;
    case FailureKind::kSignOnRefused:
      return E_ACCESSDENIED;
  }
  return E_FAIL;
}

LONG DataErrorTypeCode(DataErrorKind kind) {
  switch (kind) {
    case DataErrorKind::kWarningTruncation:
      return lspdtWarningTruncation;
    case DataErrorKind::kWarningRounding:
      return lspdtWarningRounding;
    case DataErrorKind::kWarningMissingData:
      return lspdtWarningMissingData;
    case DataErrorKind::kWarningUntranslatable:
      return lspdtWarningUntranslatableField;
    case DataErrorKind::kErrorTruncation:
      return lspdtErrorTruncation;
    case DataErrorKind::kErrorRounding:
      return lspdtErrorRounding;
    case DataErrorKind::kErrorMissingData:
      return lspdtErrorMissingData;
    case DataErrorKind::kErrorUntranslatable:
      return lspdtErrorUntranslatableField;
  }
  return 0;
}

DATE LocalDate(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local;
  // The result goes into a local buffer, not one shared between threads.
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  SYSTEMTIME st = {};
  // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
  st.wYear = static_cast<WORD>(local.tm_year + 1900);
  st.wMonth = static_cast<WORD>(local.tm_mon + 1);
  st.wDay = static_cast<WORD>(local.tm_mday);
  st.wHour = static_cast<WORD>(local.tm_hour);
  st.wMinute = static_cast<WORD>(local.tm_min);
  st.wSecond = static_cast<WORD>(local.tm_sec);
  DATE date = 0;
  // As a DATE, 0 reads as midnight on 30 December 1899.
  if (!SystemTimeToVariantTime(&st, &date)) return 0;
  return date;
}

}  // namespace lspx
