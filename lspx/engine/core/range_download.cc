#include "engine/core/range_download.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "engine/core/range_ring.h"
#include "engine/core/row_formatter.h"
#include "engine/pcfile/charset.h"
#include "engine/platform/cores.h"

namespace lspx {

namespace {

// A range's rows go to the file in pieces that close at this many bytes.
constexpr size_t kPieceBytes = 256 * 1024;
constexpr size_t kMostReaders = 8;

// Reads and formats the ranges it claims with its own reader and formatter.
Status ReadRanges(TableRanges* ranges, size_t reader, RowFormatter* formatter,
                  RangeRing* ring) {
  size_t slot = 0;
  RowRange range;
  while (RangePiece* piece = ring->Claim(&slot, &range)) {
    RowSource* rows = nullptr;
    Status status = ranges->Read(reader, range, &rows);
    if (!status.ok()) return status;
    int64_t row = range.first_row;
    formatter->set_output(&piece->out);
    while (rows->Next(&status)) {
      if (formatter->Format(rows, static_cast<int32_t>(row), &piece->errors))
        ++piece->kept;
      ++row;
      if (piece->out.bytes().size() >= kPieceBytes) {
        if ((piece = ring->Pass(slot)) == nullptr) return Status();
        formatter->set_output(&piece->out);
      }
    }
    if (!status.ok()) return status;
    if (!range.open && row - range.first_row != range.rows) {
      // The ranges were counted in the same state of the table; this cannot be.
      return Status::Failure(FailureKind::kSystem,
                             "Reading from the system failed: a part of the table held " +
                                 std::to_string(row - range.first_row) +
                                 " rows where it had " + std::to_string(range.rows) +
                                 ".");
    }
    ring->Finish(slot);
  }
  return Status();
}

// Hands the formatted pieces to the file in order; the first failure stops all.
void WritePieces(RangeRing* ring, OutputFile* file, Outcome* outcome) {
  while (RangePiece* piece = ring->TakeNext()) {
    AppendFormatted(*piece, file, outcome);
    ring->Written();
    Status status = file->Flush(false);
    if (!status.ok()) ring->Stop(status);
  }
}

}  // namespace

size_t RangeReaders() {
  size_t cores = UsableCores();
  return cores < 3 ? 1 : std::min<size_t>(cores - 1, kMostReaders);
}

Status WriteRanges(const Request& request, const std::string& title, TableRanges* ranges,
                   OutputFile* file, Outcome* outcome) {
  size_t readers = ranges->readers();
  std::vector<std::unique_ptr<RowFormatter>> formatters;
  for (size_t i = 0; i < readers; ++i) {
    std::unique_ptr<Charset> own;
    Status status = OpenRequestCharset(request, &own);
    if (!status.ok()) return status;
    formatters.push_back(
        std::make_unique<RowFormatter>(WriterFormatOf(request), title, std::move(own)));
  }
  RangeRing ring(2 * readers + 2, 2);
  std::vector<std::thread> reading;
  for (size_t i = 0; i < readers; ++i) {
    reading.emplace_back([&, i] {
      Status status = ReadRanges(ranges, i, formatters[i].get(), &ring);
      if (!status.ok()) ring.Stop(status);
    });
  }
  std::thread writing([&] { WritePieces(&ring, file, outcome); });

  Status status;
  RowRange range;
  while (ranges->NextRange(&range, &status) && ring.Offer(range)) {
  }
  if (!status.ok()) ring.Stop(status);
  ring.Close();
  for (std::thread& thread : reading) thread.join();
  writing.join();
  return ring.failure();
}

}  // namespace lspx
