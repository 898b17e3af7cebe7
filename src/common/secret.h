// The password's copies: cleared before their memory is given back, so that it is
// not left behind in freed memory or in the process's argument list.
#pragma once

#include "common/platform.h"

// Overwrites the bytes of a command-line argument with zeros (its length stays, as a
// run of terminators). Where the system shows a process's arguments from its own
// memory, the argument no longer shows from then on.
void ClearArgument(char* argument);

// Overwrites argument `index` (0 is the program) of the process's own command line,
// GetCommandLineW's and GetCommandLineA's text, with zeros. On Windows these are what
// other programs are shown of the process's arguments; the C runtime's argument
// vector is a copy of them.
void ClearCommandLineArgument(int index);

// Overwrites argument `index` of the command line `line` with zeros; the argument is
// found by the rules that split a command line. Null, or a line with fewer
// arguments, is left as it is.
void ClearCommandLineArgumentIn(LPSTR line, int index);
void ClearCommandLineArgumentIn(LPWSTR line, int index);

// Overwrites the characters of `text` with zeros, keeping its length. Null is allowed.
void ClearAutomationString(BSTR text);

// Clears `text` and frees it with SysFreeString. Null is allowed.
void FreeSecretString(BSTR text);
