#include "engine/core/batch_ring.h"

namespace lspx {

BatchRing::BatchRing(const std::vector<Column>& columns, size_t size) : slots_(size) {
  for (Slot& slot : slots_) slot.batch = std::make_unique<DownloadBatch>(columns);
}

size_t BatchRing::Find(DownloadBatch* batch) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].batch.get() == batch) return i;
  }
  return slots_.size();
}

DownloadBatch* BatchRing::TakeEmpty() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || At(captured_).state == kEmpty; });
  if (stopped_) return nullptr;
  At(captured_).state = kCapturing;
  return At(captured_).batch.get();
}

void BatchRing::Captured() {
  std::lock_guard<std::mutex> lock(mutex_);
  At(captured_++).state = kCaptured;
  changed_.notify_all();
}

void BatchRing::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

DownloadBatch* BatchRing::TakeCaptured() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || formatting_ < captured_ || closed_; });
  if (stopped_ || formatting_ == captured_) return nullptr;
  Slot& slot = At(formatting_++);
  slot.state = kFormatting;
  return slot.batch.get();
}

void BatchRing::Formatted(DownloadBatch* batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[Find(batch)].state = kFormatted;
  changed_.notify_all();
}

DownloadBatch* BatchRing::TakeFormatted() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] {
    return stopped_ || (written_ < captured_ && At(written_).state == kFormatted) ||
           (closed_ && written_ == captured_);
  });
  if (stopped_ || written_ == captured_) return nullptr;
  At(written_).state = kWriting;
  return At(written_).batch.get();
}

void BatchRing::Written() {
  std::lock_guard<std::mutex> lock(mutex_);
  At(written_++).state = kEmpty;
  changed_.notify_all();
}

void BatchRing::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

}  // namespace lspx
