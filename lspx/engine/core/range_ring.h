// The ranges of a download read by several threads, on their way round: claimed in
// order, each read and formatted by one thread into pieces of bounded size, written
// to the file in order again. There is no thread that only writes: whichever
// thread finds the piece that the file is at ready hands it to the file, its own
// or another's, and every piece ready after it. A range further on waits once it
// has filled its pieces, so memory stays within the ring whatever the rows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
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
  // Hands a piece to the file, one call at a time, in the file's order; a failure
  // stops the ring with it.
  using Write = std::function<Status(const RangePiece&)>;
  // Finds the next range in order, one call at a time: false after the last (or on
  // a failure, which the caller gives Stop).
  using Next = std::function<bool(RowRange*)>;

  // `slots` ranges at a time (at least 2), each with `pieces` pieces (at least 2),
  // which the ring owns and lends to one thread at a time.
  RangeRing(size_t slots, size_t pieces, Write write);

  // A reading thread: the next range that `next` finds, in *range and its slot in
  // *slot, and the piece to format its first rows into; null after the last range
  // or when stopped, with *slot and *range as they were.
  RangePiece* Claim(const Next& next, size_t* slot, RowRange* range);
  // The piece is full: it goes to the file; the next piece of the range once the file
  // has taken enough of them, or null when stopped.
  RangePiece* Pass(size_t slot);
  // The range is read: its last piece (perhaps empty) goes to the file.
  void Finish(size_t slot);

  // Every thread gives up at its next call. The first failure given is kept.
  void Stop(const Status& failure = Status());
  Status failure();

 private:
  struct Slot {
    RowRange range;
    bool claimed = false;
    bool done = false;
    uint64_t passed = 0;   // pieces handed to the file
    uint64_t written = 0;  // pieces the file has taken
    std::vector<RangePiece> pieces;
  };
  Slot& At(uint64_t sequence) { return slots_[sequence % slots_.size()]; }
  RangePiece& Piece(Slot& slot, uint64_t number) {
    return slot.pieces[number % slot.pieces.size()];
  }
  // Under the lock: hands every piece that is ready, in order, to the file, unless
  // another thread does so already; it then takes these too before it stops.
  void WriteReady(std::unique_lock<std::mutex>* lock);

  Write write_;
  std::vector<Slot> slots_;
  std::mutex claiming_;  // one thread finds and claims at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t claimed_ = 0;  // ranges claimed
  uint64_t head_ = 0;     // the range the file is at
  bool writing_ = false;  // a thread is in WriteReady
  bool stopped_ = false;
  Status failure_;
};

}  // namespace lspx
