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
  Status found;
  auto next = [&](RowRange* range) { return ranges->NextRange(reader, range, &found); };
  size_t slot = 0;
  RowRange range;
  while (RangePiece* piece = ring->Claim(next, &slot, &range)) {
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
  return found;
}

// Hands one formatted piece to the file.
Status WritePiece(const RangePiece& piece, OutputFile* file, Outcome* outcome) {
  AppendFormatted(piece, file, outcome);
  return file->Flush(false);
}

}  // namespace

size_t RangeReaders() {
  size_t cores = UsableCores();
  return cores < 2 ? 1 : std::min<size_t>(cores, kMostReaders);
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
  RangeRing ring(2 * readers + 2, 2, [file, outcome](const RangePiece& piece) {
    return WritePiece(piece, file, outcome);
  });
  // This thread is the first reader: each thread is one more core's work.
  auto read = [&](size_t i) {
    Status status = ReadRanges(ranges, i, formatters[i].get(), &ring);
    if (!status.ok()) ring.Stop(status);
  };
  std::vector<std::thread> reading;
  for (size_t i = 1; i < readers; ++i) reading.emplace_back(read, i);
  read(0);
  for (std::thread& thread : reading) thread.join();
  return ring.failure();
}

}  // namespace lspx
