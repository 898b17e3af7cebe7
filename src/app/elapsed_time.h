// The elapsed-time line of a successful transfer.
#pragma once

#include "common/platform.h"

// Prints "   Elasped transfer time: H hours M minutes S.mmm seconds (Dms)" for the
// span between two tick counts, taken in unsigned 32-bit arithmetic so that a wrap
// of the counter between them still gives the right span.
void ReportElapsedTime(DWORD start, DWORD end);
