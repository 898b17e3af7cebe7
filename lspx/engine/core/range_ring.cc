#include "engine/core/range_ring.h"

namespace lspx {

RangeRing::RangeRing(size_t slots, size_t pieces, Write write)
    : write_(std::move(write)), slots_(slots < 2 ? 2 : slots) {
  for (Slot& slot : slots_) slot.pieces.resize(pieces < 2 ? 2 : pieces);
}

RangePiece* RangeRing::Claim(const Next& next, size_t* slot, RowRange* range) {
  std::lock_guard<std::mutex> claiming(claiming_);
  {
    // Wait for the slot first: no range is found that could not be read at once.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || !At(claimed_).claimed; });
    if (stopped_) return nullptr;
  }
  RowRange found;
  // The slot stays free meanwhile: only the thread that claims takes slots.
  if (!next(&found)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return nullptr;
  *slot = static_cast<size_t>(claimed_ % slots_.size());
  Slot& claimed = At(claimed_++);
  claimed.range = found;
  claimed.claimed = true;
  claimed.done = false;
  claimed.passed = claimed.written = 0;
  *range = found;
  RangePiece& piece = Piece(claimed, 0);
  piece.Clear();
  return &piece;
}

RangePiece* RangeRing::Pass(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  ++slot.passed;
  WriteReady(&lock);
  changed_.wait(lock, [this, &slot] {
    return stopped_ || slot.passed - slot.written < slot.pieces.size();
  });
  if (stopped_) return nullptr;
  RangePiece& piece = Piece(slot, slot.passed);
  piece.Clear();
  return &piece;
}

void RangeRing::Finish(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = slots_[index];
  ++slot.passed;
  slot.done = true;
  WriteReady(&lock);
}

void RangeRing::WriteReady(std::unique_lock<std::mutex>* lock) {
  if (writing_) return;
  writing_ = true;
  while (!stopped_ && head_ < claimed_) {
    Slot& slot = At(head_);
    if (slot.written < slot.passed) {
      const RangePiece& piece = Piece(slot, slot.written);
      // The piece is this thread's until it is counted written: its reader moves
      // on to the others.
      lock->unlock();
      Status status = write_(piece);
      lock->lock();
      ++slot.written;
      if (!status.ok()) {
        if (failure_.ok()) failure_ = status;
        stopped_ = true;
      }
      changed_.notify_all();
    } else if (slot.done) {
      // Every piece of the range is written: its slot takes a range further on.
      slot.claimed = false;
      ++head_;
      changed_.notify_all();
    } else {
      break;
    }
  }
  writing_ = false;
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
