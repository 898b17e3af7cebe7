/*
 * Checks when a product level calls for the service note, and that a level query given too small a
 * buffer leaves its outputs alone.
 */
#include "level/product_level.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// All the 4.x rows and the negative version want the note. At 5.1 an empty level or PX40217 in
// either case wants it, while 5.0, 5.2 and 6.1 do not.
TEST(NeedsServiceNote, FollowsTheLevelsConcerned) {
  struct Case {
    LONG version, release;
    const char* service_level;
    bool note;
  } cases[] = {
      {4, 0, "PX99999", true},  {4, 9, "", true},         {-1, 1, "PX1", true},
      {5, 1, "PX40217", true},  {5, 1, "px40217", true},  {5, 1, "Px40217", true},
      {5, 1, "", true},         {5, 1, "PX40586", false}, {5, 1, "PX4021", false},
      {5, 1, " PX4021", false}, {5, 0, "", false},        {5, 2, "", false},
      {5, 2, "PX40217", false}, {6, 1, "", false},
  };
  for (const Case& c : cases) {
    ProductLevel level = {c.version, c.release, 0, {}};
    // The longest level here has seven characters, so the field needs eight bytes with the
    // terminating zero.
    std::strcpy(level.service_level, c.service_level);
    EXPECT_EQ(NeedsServiceNote(level), c.note)
        << c.version << "." << c.release << " " << c.service_level;
  }
}

// The outputs start with recognisable values, so a partial write before the refusal would show.
TEST(QueryProductLevel, TooSmallABufferIsRefusedUntouched) {
  LONG version = 11, release = 12, modification = 13;
  char service_level[7] = "ABCDEF";
  EXPECT_FALSE(QueryProductLevel(&version, &release, &modification, service_level,
                                 sizeof service_level));
  EXPECT_EQ(version, 11);
  EXPECT_EQ(release, 12);
  EXPECT_EQ(modification, 13);
  EXPECT_STREQ(service_level, "ABCDEF");
}

}  // namespace
