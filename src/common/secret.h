// The password's copies: cleared before their memory is given back, so that it is
// not left behind in freed memory or in the process's argument list.
#pragma once

#include "common/platform.h"

// Overwrites the bytes of a command-line argument with zeros (its length stays, as a
// run of terminators). Where the system shows a process's arguments from its own
// memory, the argument no longer shows from then on.
void ClearArgument(char* argument);

// Overwrites the characters of `text` with zeros, keeping its length. Null is allowed.
void ClearAutomationString(BSTR text);

// Clears `text` and frees it with SysFreeString. Null is allowed.
void FreeSecretString(BSTR text);
