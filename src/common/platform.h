// The platform: the Windows headers where they exist, the project's own stand-in
// for them elsewhere. This is the only place the program looks at which it is.
#pragma once

#ifdef _WIN32
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>
#else
#include "compat.h"
#endif
