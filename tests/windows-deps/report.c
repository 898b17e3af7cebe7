/*
 * Prints a line for each check and tallies results in static counters, from which report_summary
 * derives the exit status.
 */
#include "report.h"

#include <stdio.h>

static int passed, failed;

void report(const char *name, int ok, const char *detail) {
  printf("%s: %s%s%s\n", name, ok ? "ok" : "FAILED", detail[0] ? ", " : "", detail);
  if (ok)
    passed++;
  else
    failed++;
}

int report_summary(const char *program) {
  printf("%s: %d passed, %d failed\n", program, passed, failed);
  return failed ? 1 : 0;
}
