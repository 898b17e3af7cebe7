/*
 * Tests a queue that passes a fixed set of batches round between a filling and an emptying side. A
 * batch goes from TakeFree to PushFull, then from TakeFull to GiveBack. Close lets the emptying
 * side finish what was pushed, while Stop ends both sides at once.
 */
#include "engine/core/batch_queue.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

struct Numbers {
  std::vector<int> values;
};

using NumberQueue = lspx::BatchQueue<Numbers>;

// Fills batches of three numbers each from 0 to `count`, then closes.
void Fill(NumberQueue* queue, int count) {
  // TakeFree gives null once the queue is stopped, which ends the loop and skips the last push.
  Numbers* batch = queue->TakeFree();
  for (int i = 0; i < count && batch != nullptr; ++i) {
    batch->values.push_back(i);
    if (batch->values.size() == 3) {
      queue->PushFull(batch);
      batch = queue->TakeFree();
    }
  }
  // The last batch may be partly filled: 10000 numbers make 3333 batches of three and one holding
  // a single number.
  if (batch != nullptr) queue->PushFull(batch);
  queue->Close();
}

TEST(BatchQueue, EveryBatchArrivesInOrderWithinTheBatchesItWasMadeWith) {
  NumberQueue queue(2);
  std::thread filling(Fill, &queue, 10000);
  std::vector<int> seen;
  std::set<Numbers*> batches;
  while (Numbers* batch = queue.TakeFull()) {
    batches.insert(batch);
    seen.insert(seen.end(), batch->values.begin(), batch->values.end());
    // Fill appends and pushes at a size of exactly three, so a batch goes back empty.
    batch->values.clear();
    queue.GiveBack(batch);
  }
  filling.join();
  ASSERT_EQ(seen.size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_LE(batches.size(), 2u);
  EXPECT_TRUE(queue.failure().ok());
}

TEST(BatchQueue, AStopWakesBothSidesAndKeepsTheFirstFailure) {
  NumberQueue queue(1);
  Numbers* held = queue.TakeFree();
  ASSERT_NE(held, nullptr);
  // Both sides wait: no batch is free, none is full.
  Numbers* free_taken = held;
  // Both results start as non-null, so the null checks below prove that the calls returned null.
  Numbers* full_taken = held;
  std::thread filler([&] { free_taken = queue.TakeFree(); });
  std::thread emptier([&] { full_taken = queue.TakeFull(); });
  queue.Stop(lspx::Status::Failure(lspx::FailureKind::kSystem, "first"));
  queue.Stop(lspx::Status::Failure(lspx::FailureKind::kPcFile, "second"));
  filler.join();
  emptier.join();
  EXPECT_EQ(free_taken, nullptr);
  EXPECT_EQ(full_taken, nullptr);
  EXPECT_TRUE(queue.stopped());
  EXPECT_EQ(queue.failure().message(), "first");
  // Once stopped, a batch pushed is not handed on.
  queue.PushFull(held);
  EXPECT_EQ(queue.TakeFull(), nullptr);
}

TEST(BatchQueue, AStopWithoutAFailureKeepsNone) {
  NumberQueue queue(1);
  queue.Stop();
  EXPECT_TRUE(queue.stopped());
  EXPECT_TRUE(queue.failure().ok());
  // The first stop settles the outcome, even when it carried no failure.
  queue.Stop(lspx::Status::Failure(lspx::FailureKind::kSystem, "after the stop"));
  EXPECT_TRUE(queue.failure().ok());
}

TEST(BatchQueue, AClosedQueueStillHandsOnWhatWasPushed) {
  NumberQueue queue(2);
  Numbers* a = queue.TakeFree();
  Numbers* b = queue.TakeFree();
  queue.PushFull(a);
  queue.PushFull(b);
  queue.Close();
  EXPECT_EQ(queue.TakeFull(), a);
  EXPECT_EQ(queue.TakeFull(), b);
  // Null comes after the pushed batches are used up, and ends the emptying loop.
  EXPECT_EQ(queue.TakeFull(), nullptr);
}

}  // namespace
