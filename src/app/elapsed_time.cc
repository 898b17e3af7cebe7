#include "app/elapsed_time.h"

#include <cstdio>

#include "common/report_line.h"

void ReportElapsedTime(DWORD start, DWORD end) {
  DWORD elapsed = end - start;
  DWORD hours = elapsed / 3600000;
  DWORD minutes = elapsed % 3600000 / 60000;
  DWORD seconds = elapsed % 3600000 % 60000 / 1000;
  // Three digits always, so that seconds, point and milliseconds read as one number.
  char milliseconds[8];
  snprintf(milliseconds, sizeof milliseconds, "%03u",
           static_cast<unsigned>(elapsed % 1000));
  Report() << "   Elasped transfer time: " << hours << " hours " << minutes << " minutes "
           << seconds << "." << milliseconds << " seconds "
           << "(" << elapsed << "ms)" << std::endl;
}
