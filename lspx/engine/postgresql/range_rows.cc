#include "engine/postgresql/range_rows.h"

#include <cstring>
#include <optional>
#include <thread>

#include "engine/core/batch_queue.h"
#include "engine/platform/socket.h"
#include "engine/postgresql/watch.h"

namespace lspx {

namespace {

// A block is this many rows, or fewer when their text takes this many bytes; each
// connection fills at most this many ahead of the download. Together they bound
// what the readers hold, whatever the table's size: a few blocks each keep a
// reader busy while the download takes one, and more only hold memory.
constexpr size_t kBlockRows = 2048;
constexpr size_t kBlockBytes = 256 << 10;
constexpr size_t kBlocksPerReader = 3;
// How often a reader waiting for the server looks whether it should stop.
constexpr int kPollMilliseconds = 100;
constexpr size_t kNullField = SIZE_MAX;

struct Span {
  size_t offset;  // kNullField for NULL
  size_t length;
};

// Rows as the server sent them, split into fields and unescaped in place.
struct Block {
  std::string bytes;
  std::vector<Span> fields;  // the columns of each row
  size_t rows = 0;
  bool ends_range = false;
  void Clear() {
    bytes.clear();
    fields.clear();
    rows = 0;
    ends_range = false;
    // One wide row does not keep its memory.
    if (bytes.capacity() > 4 * kBlockBytes) std::string().swap(bytes);
  }
};

class PgRangeRows : public PgFieldRows {
 public:
  PgRangeRows(std::vector<PGconn*> connections, std::vector<std::string> statements,
              PgColumns columns, std::string place)
      : PgFieldRows(std::move(columns)),
        statements_(std::move(statements)),
        place_(std::move(place)) {
    for (PGconn* connection : connections) {
      readers_.push_back(std::make_unique<Reader>(connection));
    }
    for (size_t i = 0; i < readers_.size(); ++i) {
      readers_[i]->thread = std::thread([this, i] { Read(i); });
    }
  }

  ~PgRangeRows() override {
    for (auto& reader : readers_) reader->blocks.Stop();
    for (auto& reader : readers_) {
      reader->thread.join();
      PQfinish(reader->connection);
    }
  }

  bool Next(Status* status) override {
    for (;;) {
      if (current_ != nullptr && row_ < current_->rows) {
        const Span* spans = &current_->fields[row_ * fields_.size()];
        for (size_t i = 0; i < fields_.size(); ++i) {
          fields_[i] =
              spans[i].offset == kNullField
                  ? Field{}
                  : Field{current_->bytes.data() + spans[i].offset, spans[i].length};
        }
        ++row_;
        return true;
      }
      if (current_ != nullptr) {
        bool ends = current_->ends_range;
        current_->Clear();
        readers_[range_ % readers_.size()]->blocks.GiveBack(current_);
        current_ = nullptr;
        if (ends) ++range_;
      }
      if (range_ == statements_.size()) return false;
      // A range whose reader failed ends the download with that reader's
      // failure: the first in the table's order, as one reader would have met it.
      BlockQueue& blocks = readers_[range_ % readers_.size()]->blocks;
      current_ = blocks.TakeFull();
      if (current_ == nullptr) {
        *status = blocks.failure();
        return false;
      }
      row_ = 0;
    }
  }

 private:
  using BlockQueue = BatchQueue<Block>;
  struct Reader {
    explicit Reader(PGconn* opened) : connection(opened), blocks(kBlocksPerReader) {}
    PGconn* connection;
    BlockQueue blocks;
    std::thread thread;
  };

  // A reader thread: its ranges in order, each statement's rows block by block.
  void Read(size_t index) {
    Reader& reader = *readers_[index];
    for (size_t range = index; range < statements_.size(); range += readers_.size()) {
      if (!ReadRange(reader, statements_[range])) return;
    }
  }

  bool ReadRange(Reader& reader, const std::string& statement) {
    PgResult started(PQexec(reader.connection, statement.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
      reader.blocks.Stop(PgReadFailure(place_, started.get(), reader.connection));
      return false;
    }
    Block* block = reader.blocks.TakeFree();
    while (block != nullptr) {
      char* row = nullptr;
      int length = GetRow(reader, &row);
      if (length >= 0) {
        Split(row, static_cast<size_t>(length), block);
        PQfreemem(row);
        if (block->rows >= kBlockRows || block->bytes.size() >= kBlockBytes) {
          reader.blocks.PushFull(block);
          block = reader.blocks.TakeFree();
        }
        continue;
      }
      if (length == -1) {
        Status status;
        if (!PgFinishStatement(reader.connection, place_, &status)) {
          reader.blocks.Stop(status);
          return false;
        }
        block->ends_range = true;
        reader.blocks.PushFull(block);
        return true;
      }
      if (length == -2)
        reader.blocks.Stop(PgReadFailure(place_, nullptr, reader.connection));
      return false;  // failed, or stopped
    }
    return false;
  }

  // The next row of the COPY: its length, -1 at its end, -2 on a failure, -3 once
  // the source stops.
  int GetRow(Reader& reader, char** row) {
    PGconn* connection = reader.connection;
    std::optional<PgWait> waiting;  // from the first poll to the row
    for (;;) {
      int length = PQgetCopyData(connection, row, 1);
      if (length != 0) return length;
      if (reader.blocks.stopped()) return -3;
      if (!waiting) waiting.emplace(connection);
      WaitForSocket(PQsocket(connection), false, kPollMilliseconds);
      if (PQconsumeInput(connection) != 1) return -2;
    }
  }

  // One row, kept in the block: its fields' places there, \N for NULL.
  void Split(const char* row, size_t length, Block* block) {
    size_t base = block->bytes.size();
    block->bytes.append(row, length);
    char* text = block->bytes.data() + base;
    SplitCopyRow(
        text, length, fields_.size(), [&](size_t, const char* field, size_t size) {
          block->fields.push_back(
              field == nullptr ? Span{kNullField, 0}
                               : Span{base + static_cast<size_t>(field - text), size});
        });
    ++block->rows;
  }

  std::vector<std::string> statements_;
  std::string place_;
  std::vector<std::unique_ptr<Reader>> readers_;
  // The download's side: the block it reads, its next row, the range it is in.
  Block* current_ = nullptr;
  size_t row_ = 0;
  size_t range_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> NewPgRangeRows(std::vector<PGconn*> connections,
                                          std::vector<std::string> statements,
                                          PgColumns columns, std::string place) {
  return std::make_unique<PgRangeRows>(std::move(connections), std::move(statements),
                                       std::move(columns), std::move(place));
}

}  // namespace lspx
