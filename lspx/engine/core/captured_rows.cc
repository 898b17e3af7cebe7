/*
 * Packs rows end to end with no marks between them, so Next must read cells with the same order
 * and widths that Capture wrote. A number takes a kind byte and eight raw bytes; a three-byte text
 * takes 1 + 8 + 3 = 12. A row's end follows from the column count alone.
 */
#include "engine/core/captured_rows.h"

#include <cstring>

namespace lspx {

namespace {

template <typename T>
void Put(std::string* stream, T value) {
  stream->append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T Get(const std::string& stream, size_t* at) {
  T value;
  // Copied rather than cast, since the one-byte kinds leave values at unaligned offsets.
  std::memcpy(&value, stream.data() + *at, sizeof value);
  *at += sizeof value;
  return value;
}

}  // namespace

void CapturedRows::Clear(int32_t first) {
  stream_.clear();
  count_ = 0;
  first_ = first;
  read_ = 0;
}

void CapturedRows::Capture(RowSource* source) {
  source->ReadCells(source_.data());
  for (const Cell& cell : source_) {
    stream_.push_back(static_cast<char>(cell.kind));
    switch (cell.kind) {
      case kInteger:
        Put(&stream_, cell.integer);
        break;
      case kReal:
        Put(&stream_, cell.real);
        break;
      case kText:
      case kBlob:
        Put(&stream_, static_cast<uint64_t>(cell.length));
        stream_.append(cell.bytes, cell.length);
        break;
      case kNull:
        break;
    }
  }
  ++count_;
}

bool CapturedRows::Next(Status*) {
  if (read_ >= stream_.size()) return false;
  for (Cell& cell : cells_) {
    cell.kind = static_cast<CellKind>(stream_[read_++]);
    switch (cell.kind) {
      case kInteger:
        cell.integer = Get<int64_t>(stream_, &read_);
        break;
      case kReal:
        cell.real = Get<double>(stream_, &read_);
        break;
      case kText:
      case kBlob:
        cell.length = static_cast<size_t>(Get<uint64_t>(stream_, &read_));
        // Points into the stream without copying, so it holds only until Capture or Clear changes
        // the stream.
        cell.bytes = stream_.data() + read_;
        read_ += cell.length;
        break;
      case kNull:
        break;
    }
  }
  return true;
}

}  // namespace lspx
