// What every transfer whose results can be read reports about them.
#pragma once

#include "component/lspx.h"

// Prints the completion time, the statistics, the two occurred flags and every data
// error or warning. Takes the caller's added reference to `results` and releases it.
void ReportTransferResults(DatabaseTransferResults* results);

// Stores in *text a new string naming the data error type `code` ("Unknown error"
// for codes outside 1 to 8), null when it cannot be allocated; the caller frees it.
void DataErrorTypeText(LONG code, BSTR* text);
