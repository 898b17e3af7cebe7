// A fixed set of batches that go round between two threads of a pipeline: from the
// free list to the producer, to the full queue, to the consumer and back. Memory
// stays that of the batches, however long the input.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace lspx {

// `Batch` has Clear(size_t keep): empties it, giving back buffers grown past `keep`.
template <typename Batch>
class StageQueue {
 public:
  StageQueue(int batches, size_t keep) : keep_(keep) {
    for (int i = 0; i < batches; ++i) {
      batches_.push_back(std::make_unique<Batch>());
      free_.push_back(batches_.back().get());
    }
  }
  // Null once the consumer has given up.
  Batch* TakeFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty() || aborted_; });
    if (aborted_) return nullptr;
    Batch* batch = free_.front();
    free_.pop_front();
    return batch;
  }
  // Waits until the consumer has given every batch back: false once it gave up.
  bool WaitAllFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return free_.size() == batches_.size() || aborted_; });
    return !aborted_;
  }
  void PushFull(Batch* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(batch);
    changed_.notify_all();
  }
  // Null once the producer is done and every batch is taken.
  Batch* TakeFull() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !full_.empty() || closed_; });
    if (full_.empty()) return nullptr;
    Batch* batch = full_.front();
    full_.pop_front();
    return batch;
  }
  void GiveBack(Batch* batch) {
    batch->Clear(keep_);
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(batch);
    changed_.notify_all();
  }
  // The producer is done.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // The consumer gives up: the producer's next TakeFree gives null. The consumer
  // still takes what is full until the producer closes.
  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }
  // Gives up and waits for the producer to close, giving back what it still pushes.
  void AbortAndDrain() {
    Abort();
    while (Batch* left = TakeFull()) GiveBack(left);
  }

 private:
  size_t keep_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::deque<Batch*> free_, full_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool aborted_ = false;
};

}  // namespace lspx
