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
  for (size_t i = 0; i < columns_.size(); ++i) {
    int index = static_cast<int>(i);
    CellKind kind = source->Kind(index);
    stream_.push_back(static_cast<char>(kind));
    switch (kind) {
      case kInteger:
        Put(&stream_, source->Integer(index));
        break;
      case kReal:
        Put(&stream_, source->Real(index));
        break;
      case kText:
      case kBlob: {
        size_t length;
        const char* bytes = source->Bytes(index, &length);
        Put(&stream_, static_cast<uint64_t>(length));
        stream_.append(bytes, length);
        break;
      }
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
