// The ranges of a download read by several threads, on their way round: handed
// out in order, each read and formatted by one thread into pieces of bounded size,
// written to the file in order again. A range's pieces go to the file while it is
// still being read when it is the one the file is at; a range further on waits
// once it has filled its pieces, so memory stays within the ring whatever the rows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/base/status.h"
#include "engine/core/formatted_rows.h"
#include "engine/core/system.h"

namespace lspx {

// Part of a range formatted.
struct alignas(128) RangePiece : FormattedRows {};

class RangeRing {
 public:
  // `slots` ranges at a time, each with `pieces` pieces (at least 2), which the
  // ring owns and lends to one thread at a time.
  RangeRing(size_t slots, size_t pieces);

  // The thread that finds the ranges: hands one on once a slot is free; false once
  // stopped.
  bool Offer(const RowRange& range);
  // No more ranges will be offered.
  void Close();

  // A reading thread: the next range in order, in *slot, and the piece to format its
  // first rows into; null at the end or when stopped, with *slot and *range as they
  // were.
  RangePiece* Claim(size_t* slot, RowRange* range);
  // The piece is full: it goes to the file; the next piece of the range once the file
  // has taken enough of them, or null when stopped.
  RangePiece* Pass(size_t slot);
  // The range is read: its last piece (perhaps empty) goes to the file.
  void Finish(size_t slot);

  // The writing thread: the next piece in the file's order, or null at the end or
  // when stopped.
  RangePiece* TakeNext();
  void Written();

  // Every thread gives up at its next call. The first failure given is kept.
  void Stop(const Status& failure = Status());
  Status failure();

 private:
  struct Slot {
    RowRange range;
    bool offered = false;
    bool done = false;
    uint64_t passed = 0;   // pieces handed to the file
    uint64_t written = 0;  // pieces the file has taken
    std::vector<RangePiece> pieces;
  };
  Slot& At(uint64_t sequence) { return slots_[sequence % slots_.size()]; }
  RangePiece& Piece(Slot& slot, uint64_t number) {
    return slot.pieces[number % slot.pieces.size()];
  }

  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t offered_ = 0;  // ranges offered
  uint64_t claimed_ = 0;  // ranges handed to read
  uint64_t head_ = 0;     // the range the file is at
  bool closed_ = false;
  bool stopped_ = false;
  Status failure_;
};

}  // namespace lspx
