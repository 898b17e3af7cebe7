#include "engine/core/range_ring.h"

#include <gtest/gtest.h>

#include <atomic>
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

// Ranges numbered from 0 up to `count`, one after another.
lspx::RangeRing::Next Numbered(int count) {
  auto found = std::make_shared<int>(0);
  return [count, found](lspx::RowRange* range) {
    if (*found == count) return false;
    range->first = (*found)++;
    return true;
  };
}

// Reads every range it can claim as PiecesOf says; whichever thread writes, the
// pieces go to `written` alone.
void ReadNumbered(lspx::RangeRing* ring, const lspx::RangeRing::Next& next) {
  size_t slot;
  lspx::RowRange range;
  while (lspx::RangePiece* piece = ring->Claim(next, &slot, &range)) {
    int r = static_cast<int>(range.first);
    for (int p = 0; p < PiecesOf(r) && piece != nullptr; ++p) {
      piece->out.Append(std::to_string(r) + "." + std::to_string(p) + " ");
      if (p + 1 < PiecesOf(r)) piece = ring->Pass(slot);
    }
    if (piece == nullptr) return;
    ring->Finish(slot);
  }
}

TEST(RangeRing, RangesReadByManyThreadsAreWrittenWholeAndInOrder) {
  constexpr int kRanges = 500;
  for (int threads : {1, 2, 4}) {
    std::string written;
    std::atomic<int> writing{0};
    bool overlapped = false;
    lspx::RangeRing ring(3, 2, [&](const lspx::RangePiece& piece) {
      overlapped = overlapped || writing.fetch_add(1) != 0;
      written += piece.out.bytes();
      writing.fetch_sub(1);
      return lspx::Status();
    });
    lspx::RangeRing::Next next = Numbered(kRanges);
    std::vector<std::thread> reading;
    for (int t = 0; t < threads; ++t) reading.emplace_back(ReadNumbered, &ring, next);
    for (std::thread& thread : reading) thread.join();
    EXPECT_EQ(written, Expected(kRanges, PiecesOf)) << threads << " threads";
    EXPECT_FALSE(overlapped) << threads << " threads";
    EXPECT_TRUE(ring.failure().ok());
  }
}

// A failure to write stops every reader, also one that waits for its pieces to be
// taken, and is the ring's failure; nothing after it is written.
TEST(RangeRing, AWriteFailureStopsEveryThread) {
  int writes = 0;
  lspx::RangeRing ring(3, 2, [&](const lspx::RangePiece&) {
    if (++writes == 5) return lspx::Status::Failure(lspx::FailureKind::kPcFile, "full");
    return lspx::Status();
  });
  lspx::RangeRing::Next next = Numbered(1000);
  std::vector<std::thread> reading;
  for (int t = 0; t < 3; ++t) reading.emplace_back(ReadNumbered, &ring, next);
  for (std::thread& thread : reading) thread.join();
  EXPECT_EQ(writes, 5);
  EXPECT_EQ(ring.failure().message(), "full");
}

TEST(RangeRing, AStopEndsEveryThreadAndKeepsTheFirstFailure) {
  lspx::RangeRing ring(2, 2, [](const lspx::RangePiece&) { return lspx::Status(); });
  lspx::RangeRing::Next next = Numbered(10);
  size_t first, second;
  lspx::RowRange range;
  // The first range stays unread: the second waits for the file once its pieces
  // are full, and a third claim waits for a slot, until the stop.
  ASSERT_NE(ring.Claim(next, &first, &range), nullptr);
  ASSERT_NE(ring.Claim(next, &second, &range), nullptr);
  lspx::RangePiece* claimed = reinterpret_cast<lspx::RangePiece*>(1);
  std::thread claiming([&] { claimed = ring.Claim(next, &first, &range); });
  lspx::RangePiece* passed = reinterpret_cast<lspx::RangePiece*>(1);
  std::thread passing([&] {
    if ((passed = ring.Pass(second)) != nullptr) passed = ring.Pass(second);
  });
  ring.Stop(lspx::Status::Failure(lspx::FailureKind::kSystem, "first"));
  ring.Stop(lspx::Status::Failure(lspx::FailureKind::kPcFile, "second"));
  claiming.join();
  passing.join();
  EXPECT_EQ(claimed, nullptr);
  EXPECT_EQ(passed, nullptr);
  EXPECT_EQ(ring.Claim(next, &first, &range), nullptr);
  EXPECT_EQ(ring.failure().message(), "first");
}

}  // namespace
