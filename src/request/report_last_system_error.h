// Prints the calling thread's last operating-system error, in the system's words.
#pragma once

// Prints, with formatted output, "<what> failed with return code <code>: <text>\n\r"
// for the last error, or "... Unknown error" when the system has no text for it,
// or "<what> failed with an Unknown error" (no line end) when the last error is 0.
void ReportLastSystemError(const char* what);
