#include "engine/core/range_ring.h"

namespace lspx {

RangeRing::RangeRing(size_t slots, size_t pieces) : slots_(slots) {
  for (Slot& slot : slots_) slot.pieces.resize(pieces < 2 ? 2 : pieces);
}

bool RangeRing::Offer(const RowRange& range) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || !At(offered_).offered; });
  if (stopped_) return false;
  Slot& slot = At(offered_++);
  slot.range = range;
  slot.offered = true;
  slot.done = false;
  slot.passed = slot.written = 0;
  changed_.notify_all();
  return true;
}

void RangeRing::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

RangePiece* RangeRing::Claim(size_t* slot, RowRange* range) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || claimed_ < offered_ || closed_; });
  if (stopped_ || claimed_ == offered_) return nullptr;
  *slot = static_cast<size_t>(claimed_ % slots_.size());
  Slot& claimed = At(claimed_++);
  *range = claimed.range;
  RangePiece& piece = Piece(claimed, 0);
  piece.Clear();
  return &piece;
}

RangePiece* RangeRing::Pass(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  ++slot.passed;
  changed_.notify_all();
  changed_.wait(lock, [this, &slot] {
    return stopped_ || slot.passed - slot.written < slot.pieces.size();
  });
  if (stopped_) return nullptr;
  RangePiece& piece = Piece(slot, slot.passed);
  piece.Clear();
  return &piece;
}

void RangeRing::Finish(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  ++slot.passed;
  slot.done = true;
  changed_.notify_all();
}

RangePiece* RangeRing::TakeNext() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      if (stopped_) return true;
      if (head_ == offered_) return closed_;
      const Slot& slot = At(head_);
      return slot.written < slot.passed || slot.done;
    });
    if (stopped_ || head_ == offered_) return nullptr;
    Slot& slot = At(head_);
    if (slot.written < slot.passed) return &Piece(slot, slot.written);
    // Every piece of the range is written: its slot takes the next range.
    slot.offered = false;
    ++head_;
    changed_.notify_all();
  }
}

void RangeRing::Written() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++At(head_).written;
  changed_.notify_all();
}

void RangeRing::Stop(const Status& failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_.ok() && !failure.ok()) failure_ = failure;
  stopped_ = true;
  changed_.notify_all();
}

Status RangeRing::failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

}  // namespace lspx
