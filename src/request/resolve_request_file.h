// Finding the transfer request file named on the command line.
#pragma once

#include "common/platform.h"

// Sets *file to null, then checks that `name` names a request file: a drive-qualified
// name ("X:\...") must open for reading and is passed on unchanged; any other name is
// looked up along the system search path and passed on as the full path found.
// True: *file holds the name for Transfer (null only when it could not be allocated);
// the caller frees it. False: the operating system's reason has been printed.
bool ResolveRequestFile(const char* name, BSTR* file);
