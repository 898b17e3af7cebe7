/*
 * Numbers batches with counters that only grow; a number modulo the ring's size picks its slot.
 * The capturing and writing counters advance only when a batch is finished, so each of those two
 * stages needs a single thread that finishes one batch before taking the next. The formatting
 * counter advances on taking, so several threads can format at once.
 */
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

DownloadBatch* BatchRing::Hand(uint64_t sequence, State taken) {
  Slot& slot = At(sequence);
  slot.state = taken;
  return slot.batch.get();
}

template <typename Change>
void BatchRing::Update(Change change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change();
  changed_.notify_all();
}

DownloadBatch* BatchRing::TakeEmpty() {
  std::unique_lock<std::mutex> lock(mutex_);
  // With 4 slots, batch 4 reuses slot 0 and waits until batch 0 is written.
  changed_.wait(lock, [this] { return stopped_ || At(captured_).state == kEmpty; });
  if (stopped_) return nullptr;
  return Hand(captured_, kCapturing);
}

void BatchRing::Captured() {
  Update([this] { At(captured_++).state = kCaptured; });
}

void BatchRing::Close() {
  Update([this] { closed_ = true; });
}

DownloadBatch* BatchRing::TakeCaptured() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || formatting_ < captured_ || closed_; });
  if (stopped_ || formatting_ == captured_) return nullptr;
  return Hand(formatting_++, kFormatting);
}

void BatchRing::Formatted(DownloadBatch* batch) {
  Update([this, batch] { slots_[Find(batch)].state = kFormatted; });
}

DownloadBatch* BatchRing::TakeFormatted() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Formatters may finish out of order: if batch 6 is done before batch 5, the writer still waits
  // for 5.
  changed_.wait(lock, [this] {
    return stopped_ || (written_ < captured_ && At(written_).state == kFormatted) ||
           (closed_ && written_ == captured_);
  });
  if (stopped_ || written_ == captured_) return nullptr;
  return Hand(written_, kWriting);
}

void BatchRing::Written() {
  Update([this] { At(written_++).state = kEmpty; });
}

void BatchRing::Stop() {
  Update([this] { stopped_ = true; });
}

}  // namespace lspx
