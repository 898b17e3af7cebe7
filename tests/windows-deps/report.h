/* The checks' lines: "NAME: ok" or "NAME: FAILED", with a detail when there is
 * one, and at the end "PROGRAM: N passed, N failed". */
#ifndef WINDOWS_DEPS_REPORT_H
#define WINDOWS_DEPS_REPORT_H

void report(const char *name, int ok, const char *detail);
/* Prints the count; returns the exit status, 1 when a check failed. */
int report_summary(const char *program);

#endif
