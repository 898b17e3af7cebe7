// The one place where the engine's outcome becomes the interface's values: failure
// kinds become statuses, data error kinds the DataErrorType codes, the completion
// time a local DATE.
#pragma once

#include "com_object.h"
#include "engine/core/outcome.h"

namespace lspx {

// Failure statuses of the library's own (FACILITY_ITF), besides E_ACCESSDENIED for
// a refused sign-on.
constexpr HRESULT LSPX_E_REQUEST = static_cast<HRESULT>(0x80040301u);     // request file
constexpr HRESULT LSPX_E_SYSTEM = static_cast<HRESULT>(0x80040302u);      // the system
constexpr HRESULT LSPX_E_PCFILE = static_cast<HRESULT>(0x80040303u);      // the PC file
constexpr HRESULT LSPX_E_DATAERROR = static_cast<HRESULT>(0x80040304u);   // data errors
constexpr HRESULT LSPX_E_NOTALLOWED = static_cast<HRESULT>(0x80040305u);  // not permitted

// What Transfer returns: the failure's status; else S_OK, or S_FALSE when a value was
// adjusted or a row left out, by the checks (a data error) or by the system (a
// warning in the messages).
HRESULT TransferStatus(const Outcome& outcome);

// The DataErrorType code (lspdt*) of a data error kind.
LONG DataErrorTypeCode(DataErrorKind kind);

// `time` in local time, to the second, as an automation DATE; 0 when it cannot be
// expressed.
DATE LocalDate(std::chrono::system_clock::time_point time);

}  // namespace lspx
