// Automation strings to and from the UTF-8 text the engine works in.
#pragma once

#include <string>

#include "common/platform.h"

namespace lspx {

// The UTF-8 form of `text`; empty for null.
std::string FromAutomationString(BSTR text);
// A new automation string, null only when it cannot be allocated; the caller frees it.
BSTR NewAutomationString(const std::string& text);

}  // namespace lspx
