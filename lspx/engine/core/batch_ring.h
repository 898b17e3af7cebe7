// The batches of a download on their way round: captured from the system in
// order, formatted by any of several threads, written to the file in order again.
// Each batch is taken by one thread at a time, so that its contents need no lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/captured_rows.h"
#include "engine/core/formatted_rows.h"

namespace lspx {

// Apart from its neighbours' cache lines: each is written on another core.
struct alignas(128) DownloadBatch : FormattedRows {
  explicit DownloadBatch(const std::vector<Column>& columns) : rows(columns) {}
  CapturedRows rows;
};

class BatchRing {
 public:
  // `size` batches of rows of `columns`, which the ring owns and lends to one
  // thread at a time.
  BatchRing(const std::vector<Column>& columns, size_t size);

  // The next batch to capture into, once the writer has given it back; null
  // once the transfer was stopped.
  DownloadBatch* TakeEmpty();
  void Captured();
  // No more batches will be captured.
  void Close();
  // The next captured batch to format, or null at the end or when stopped.
  DownloadBatch* TakeCaptured();
  void Formatted(DownloadBatch* batch);
  // The next batch to write, in capture order, or null at the end or when stopped.
  DownloadBatch* TakeFormatted();
  void Written();
  // Every thread gives up at its next call.
  void Stop();

 private:
  enum State { kEmpty, kCapturing, kCaptured, kFormatting, kFormatted, kWriting };
  struct Slot {
    std::unique_ptr<DownloadBatch> batch;
    State state = kEmpty;
  };
  Slot& At(uint64_t sequence) { return slots_[sequence % slots_.size()]; }
  size_t Find(DownloadBatch* batch) const;
  // Under the lock: the batch at `sequence`, now `taken`.
  DownloadBatch* Hand(uint64_t sequence, State taken);
  // Makes `change` under the lock and wakes every waiting thread to look again.
  template <typename Change>
  void Update(Change change);

  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t captured_ = 0;    // batches handed to capture
  uint64_t formatting_ = 0;  // batches handed to format
  uint64_t written_ = 0;     // batches handed to write
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace lspx
