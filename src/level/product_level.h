// The installed product level, and the warning for levels that may need a later
// service level when run from a service.
#pragma once

#include <cstddef>

#include "common/platform.h"

// The service level as narrow text: at most 7 bytes and the terminator.
constexpr size_t kServiceLevelTextSize = 8;

struct ProductLevel {
  LONG version;
  LONG release;
  LONG modification;
  char service_level[kServiceLevelTextSize];
};

// Reads the level from a ProductInfo object into the caller's fields and its
// `length`-byte service level buffer (at least kServiceLevelTextSize). A longer
// service level is cut to the whole characters that fit. True only when the object
// was created and all four reads succeeded.
bool QueryProductLevel(LONG* version, LONG* release, LONG* modification,
                       char* service_level, size_t length);

// Prints the level lines and, for the levels concerned, the NOTE line.
void ReportProductLevel(const ProductLevel& level);

// True for the levels whose NOTE is printed.
bool NeedsServiceNote(const ProductLevel& level);
