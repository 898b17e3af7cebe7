// What a failed transfer reports after its outcome lines.
#pragma once

#include "component/lspx.h"

// Prints the failing status and, when the thread holds error information, its
// description and source; releases the error information it takes.
void ReportErrorInfo(HRESULT status);

// Prints the count and each message of the library's error collection. Takes the
// caller's added reference to `errors` and releases it.
void ReportTransferErrors(lspxErrors* errors);
