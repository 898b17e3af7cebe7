#include "engine/core/range_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Range r is written as `pieces_of(r)` pieces "r.0 r.1 ...", by whichever reader
// claims it; the file must get the ranges whole and in order.
std::string Expected(int ranges, int (*pieces_of)(int)) {
  std::string text;
  for (int r = 0; r < ranges; ++r) {
    for (int p = 0; p < pieces_of(r); ++p)
      text += std::to_string(r) + "." + std::to_string(p) + " ";
  }
  return text;
}

int PiecesOf(int range) { return range % 7; }  // empty ranges, and ranges of many pieces

TEST(RangeRing, RangesReadByManyThreadsAreWrittenWholeAndInOrder) {
  constexpr int kRanges = 500;
  lspx::RangeRing ring(3, 2);
  std::thread offering([&] {
    for (int r = 0; r < kRanges; ++r) {
      lspx::RowRange range;
      range.first = r;
      ASSERT_TRUE(ring.Offer(range));
    }
    ring.Close();
  });
  std::vector<std::thread> reading;
  for (int t = 0; t < 4; ++t) {
    reading.emplace_back([&] {
      size_t slot;
      lspx::RowRange range;
      while (lspx::RangePiece* piece = ring.Claim(&slot, &range)) {
        int r = static_cast<int>(range.first);
        for (int p = 0; p < PiecesOf(r) && piece != nullptr; ++p) {
          piece->out.Append(std::to_string(r) + "." + std::to_string(p) + " ");
          if (p + 1 < PiecesOf(r)) piece = ring.Pass(slot);
        }
        ring.Finish(slot);
      }
    });
  }
  std::string written;
  while (lspx::RangePiece* piece = ring.TakeNext()) {
    written += piece->out.bytes();
    piece->Clear();
    ring.Written();
  }
  offering.join();
  for (std::thread& thread : reading) thread.join();
  EXPECT_EQ(written, Expected(kRanges, PiecesOf));
  EXPECT_TRUE(ring.failure().ok());
}

TEST(RangeRing, AStopEndsEveryThreadAndKeepsTheFirstFailure) {
  lspx::RangeRing ring(2, 2);
  lspx::RowRange range;
  ASSERT_TRUE(ring.Offer(range));
  ASSERT_TRUE(ring.Offer(range));
  // Both slots are taken: a third offer waits until the stop.
  bool offered = true;
  std::thread offering([&] { offered = ring.Offer(range); });
  lspx::RangePiece* next = reinterpret_cast<lspx::RangePiece*>(1);
  std::thread writing([&] { next = ring.TakeNext(); });
  ring.Stop(lspx::Status::Failure(lspx::FailureKind::kSystem, "first"));
  ring.Stop(lspx::Status::Failure(lspx::FailureKind::kPcFile, "second"));
  offering.join();
  writing.join();
  EXPECT_FALSE(offered);
  EXPECT_EQ(next, nullptr);
  size_t slot;
  EXPECT_EQ(ring.Claim(&slot, &range), nullptr);
  EXPECT_EQ(ring.failure().message(), "first");
}

}  // namespace
