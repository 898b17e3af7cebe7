// Automation strings to and from the UTF-8 text that servers work in.
#pragma once

#include <string>

#include "common/platform.h"

namespace comserver {

// The UTF-8 form of the characters of `text` before its first null character;
// empty for null.
std::string Utf8FromAutomation(BSTR text);

// A new automation string of UTF-8 `text` (ill-formed bytes become U+FFFD); empty
// text gives an empty, non-null string. Null only when it cannot be allocated; the
// caller (or the caller's caller) frees it.
BSTR NewAutomationString(const std::string& text);

}  // namespace comserver
