// Conversions between the program's narrow text (the ANSI code page) and automation
// strings.
#pragma once

#include <string>

#include "common/platform.h"

// A new BSTR holding `text` converted from the ANSI code page; empty text gives an
// empty, non-null string. Null when the text cannot be converted or the string
// cannot be allocated. The caller frees it with SysFreeString.
BSTR ToAutomationString(const char* text);

// The characters of `text` before its first null character, converted to the ANSI
// code page. A null string, or one that cannot be converted, gives empty text.
std::string ToNarrowText(BSTR text);
