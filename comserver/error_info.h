// Error information left on the thread, as a failing automation call leaves it for
// its caller's GetErrorInfo.
#pragma once

#include <string>

namespace comserver {

// Sets the thread's error information to an object with these texts (UTF-8); a null
// text is left unset. Nothing is set when the object cannot be made.
void SetThreadErrorInfo(const std::string* description, const std::string* source);

}  // namespace comserver
