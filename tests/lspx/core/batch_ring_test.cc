#include "engine/core/batch_ring.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// One thread captures batch numbers, `formatters` threads format each into text,
// one thread writes them: what is written is every batch, in capture order.
TEST(BatchRing, FormattedBatchesAreWrittenInCaptureOrder) {
  const std::vector<lspx::Column> columns;
  lspx::BatchRing ring(columns, 4);
  constexpr int kBatches = 2000;
  std::thread capturing([&] {
    for (int i = 0; i < kBatches; ++i) {
      lspx::DownloadBatch* batch = ring.TakeEmpty();
      ASSERT_NE(batch, nullptr);
      batch->Clear();
      batch->kept = i;
      ring.Captured();
    }
    ring.Close();
  });
  std::vector<std::thread> formatting;
  for (int t = 0; t < 3; ++t) {
    formatting.emplace_back([&] {
      while (lspx::DownloadBatch* batch = ring.TakeCaptured()) {
        batch->out.Append(std::to_string(batch->kept) + ";");
        ring.Formatted(batch);
      }
    });
  }
  std::string written;
  std::set<lspx::DownloadBatch*> batches;
  while (lspx::DownloadBatch* batch = ring.TakeFormatted()) {
    batches.insert(batch);
    written += batch->out.bytes();
    ring.Written();
  }
  capturing.join();
  for (std::thread& thread : formatting) thread.join();
  std::string expected;
  for (int i = 0; i < kBatches; ++i) expected += std::to_string(i) + ";";
  EXPECT_EQ(written, expected);
  EXPECT_LE(batches.size(), 4u);
}

TEST(BatchRing, AStopEndsEveryThreadAtItsNextCall) {
  const std::vector<lspx::Column> columns;
  lspx::BatchRing ring(columns, 2);
  // The capturer fills the ring and waits for a batch to come back; nothing is
  // formatted, so it waits until the stop.
  lspx::DownloadBatch* last = nullptr;
  int captured = 0;
  std::thread capturing([&] {
    while ((last = ring.TakeEmpty()) != nullptr) {
      ++captured;
      ring.Captured();
    }
  });
  lspx::DownloadBatch* formatted = reinterpret_cast<lspx::DownloadBatch*>(1);
  std::thread writing([&] { formatted = ring.TakeFormatted(); });
  ring.Stop();
  capturing.join();
  writing.join();
  EXPECT_EQ(last, nullptr);
  EXPECT_LE(captured, 2);
  EXPECT_EQ(formatted, nullptr);
  EXPECT_EQ(ring.TakeCaptured(), nullptr);
}

}  // namespace
