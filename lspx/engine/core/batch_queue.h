// Batches that go round between two threads: from the free list to the thread that
// fills them, to the full queue, to the thread that empties them, and back. There
// are as many as the queue was made with and no more, so memory stays within them
// whatever the file or the table holds. Each batch is held by one thread at a time,
// so that its contents need no lock of their own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/status.h"

namespace lspx {

template <typename Batch>
class BatchQueue {
 public:
  // `count` batches, all free; the queue owns them.
  explicit BatchQueue(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      batches_.push_back(std::make_unique<Batch>());
      free_.push_back(batches_.back().get());
    }
  }
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // The filling side. A free batch once there is one; null once stopped.
  Batch* TakeFree() { return Take(&free_, false); }
  // Hands a filled batch on, behind those handed on before it.
  void PushFull(Batch* batch) { Put(&full_, batch); }
  // Nothing more will be pushed.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // The emptying side. The oldest full batch once there is one; null once
  // stopped, or once closed and every full batch is taken.
  Batch* TakeFull() { return Take(&full_, true); }
  // Returns a batch to the free list; the caller empties it first.
  void GiveBack(Batch* batch) { Put(&free_, batch); }

  // Either side: every call, now waiting or to come, gives up at once. The first
  // failure given is kept (a stop without one keeps none).
  void Stop(const Status& failure = Status()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_ && !failure.ok()) failure_ = failure;
    stopped_ = true;
    changed_.notify_all();
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  // The failure the queue was stopped with; success when none.
  Status failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  Batch* Take(std::deque<Batch*>* from, bool ends_when_closed) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return stopped_ || !from->empty() || (ends_when_closed && closed_);
    });
    if (stopped_ || from->empty()) return nullptr;
    Batch* batch = from->front();
    from->pop_front();
    return batch;
  }
  void Put(std::deque<Batch*>* to, Batch* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    to->push_back(batch);
    changed_.notify_all();
  }

  std::vector<std::unique_ptr<Batch>> batches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch*> free_, full_;  // under mutex_
  bool closed_ = false;             // under mutex_
  bool stopped_ = false;            // under mutex_
  Status failure_;                  // under mutex_
};

}  // namespace lspx
