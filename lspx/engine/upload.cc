// Uploads: the records of the PC file, checked against the table's columns and
// written in one transaction. A reader thread parses and converts while the
// calling thread writes, through a few batches that go round between them, so
// that memory does not grow with the file.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ascii.h"
#include "charset.h"
#include "record_reader.h"
#include "transfer.h"

namespace lspx {

namespace {

constexpr int kBatches = 4;

struct Batch {
  std::vector<Value> values;   // columns values for each row
  std::string arena;           // their text
  std::vector<int32_t> rows;   // the PC file row of each
  std::vector<int64_t> lines;  // and the line it starts on
  // Empties the batch; an arena grown past `keep` by one wide row is given back.
  void Clear(size_t keep) {
    values.clear();
    arena.clear();
    rows.clear();
    lines.clear();
    if (arena.capacity() > keep) std::string().swap(arena);
  }
};

// Batches go from the free list to the reader, to the full queue, to the writer and
// back.
class BatchQueue {
 public:
  explicit BatchQueue(size_t keep) : keep_(keep) {
    for (int i = 0; i < kBatches; ++i) {
      batches_.push_back(std::make_unique<Batch>());
      free_.push_back(batches_.back().get());
    }
  }
  // Null once the writer has given up.
  Batch* TakeFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty() || aborted_; });
    if (aborted_) return nullptr;
    Batch* batch = free_.front();
    free_.pop_front();
    return batch;
  }
  void PushFull(Batch* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(batch);
    changed_.notify_all();
  }
  // Null once the reader is done and every batch is taken.
  Batch* TakeFull() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !full_.empty() || closed_; });
    if (full_.empty()) return nullptr;
    Batch* batch = full_.front();
    full_.pop_front();
    return batch;
  }
  void GiveBack(Batch* batch) {
    batch->Clear(keep_);
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(batch);
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }

 private:
  size_t keep_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::deque<Batch*> free_, full_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool aborted_ = false;
};

// The bytes a record's fields take as they were read: what its values will take
// in a batch, near enough to fill batches by.
size_t RecordBytes(const std::vector<Field>& fields) {
  size_t bytes = 0;
  for (const Field& field : fields) bytes += field.length;
  return bytes;
}

// The reader thread's work: records to checked values, batch by batch.
class RowReader {
 public:
  RowReader(RecordReader* records, Charset* charset, const std::vector<Column>& columns,
            BatchQueue* queue, const UploadBatches& limits)
      : records_(records),
        charset_(charset),
        columns_(columns),
        queue_(queue),
        limits_(limits) {}

  void Run() {
    Batch* batch = queue_->TakeFree();
    std::vector<Field> fields;
    while (batch != nullptr && records_->Next(&fields, &status_)) {
      // A row that would take the batch past its bytes starts the next one.
      if (!batch->rows.empty() &&
          batch->arena.size() + RecordBytes(fields) > limits_.bytes) {
        queue_->PushFull(batch);
        if ((batch = queue_->TakeFree()) == nullptr) break;
      }
      if (AddRow(fields, batch) &&
          (batch->rows.size() >= limits_.rows || batch->arena.size() >= limits_.bytes)) {
        queue_->PushFull(batch);
        batch = queue_->TakeFree();
      }
    }
    if (batch != nullptr) queue_->PushFull(batch);
    queue_->Close();
  }

  const Status& status() const { return status_; }
  std::vector<DataError>& data_errors() { return data_errors_; }

 private:
  // Converts one record into `batch`; false when it was left out.
  bool AddRow(const std::vector<Field>& fields, Batch* batch) {
    int32_t row = static_cast<int32_t>(records_->row());
    size_t values = batch->values.size();
    size_t arena = batch->arena.size();
    bool keep = true;
    for (size_t i = 0; i < columns_.size(); ++i) {
      Value value;
      DataCheck kind;
      if (i >= fields.size()) {
        // Fewer fields than columns: NULL where the column takes it.
        kind = columns_[i].not_null ? DataErrorKind::kErrorMissingData
                                    : DataErrorKind::kWarningMissingData;
      } else {
        kind = Convert(columns_[i], fields[i], batch, &value);
      }
      if (kind) {
        data_errors_.push_back(DataError{*kind, row, static_cast<int32_t>(i + 1)});
        if (!IsWarning(*kind)) keep = false;
      }
      batch->values.push_back(value);
    }
    if (fields.size() > columns_.size()) {
      // More fields than columns: the rest has nowhere to go.
      data_errors_.push_back(DataError{DataErrorKind::kErrorTruncation, row,
                                       static_cast<int32_t>(columns_.size() + 1)});
      keep = false;
    }
    if (!keep) {
      batch->values.resize(values);
      batch->arena.resize(arena);
      return false;
    }
    batch->rows.push_back(row);
    batch->lines.push_back(records_->line());
    return true;
  }

  DataCheck Convert(const Column& column, const Field& field, Batch* batch,
                    Value* value) {
    if (field.data == nullptr)
      return ConvertField(column, nullptr, 0, &batch->arena, value);
    if (charset_->is_utf8()) {
      if (!IsValidUtf8(field.data, field.length))
        return DataErrorKind::kErrorUntranslatable;
      return ConvertField(column, field.data, field.length, &batch->arena, value);
    }
    text_.clear();
    if (text_.capacity() > limits_.bytes) std::string().swap(text_);
    if (!charset_->ToUtf8(field.data, field.length, &text_))
      return DataErrorKind::kErrorUntranslatable;
    return ConvertField(column, text_.data(), text_.size(), &batch->arena, value);
  }

  RecordReader* records_;
  Charset* charset_;
  const std::vector<Column>& columns_;
  BatchQueue* queue_;
  UploadBatches limits_;
  Status status_;
  std::vector<DataError> data_errors_;
  std::string text_;
};

std::string NothingWritten(const Request& request) {
  return " Nothing was written to table " + request.table.value + ".";
}

// The header's column names, each once.
Status ReadHeader(const Request& request, RecordReader* records, Charset* charset,
                  std::vector<std::string>* names) {
  std::vector<Field> fields;
  Status status;
  if (!records->Next(&fields, &status)) return status;
  std::string place = RecordPlace(request.pc_file, 0, records->line());
  for (const Field& field : fields) {
    std::string name;
    if (field.data == nullptr || !charset->ToUtf8(field.data, field.length, &name)) {
      return Status::Failure(FailureKind::kPcFile, place + ": field " +
                                                       std::to_string(names->size() + 1) +
                                                       " is not a column name.");
    }
    for (size_t i = 0; i < names->size(); ++i) {
      // Column names compare as SQLite compares them, without regard to ASCII case.
      if (AsciiLower((*names)[i]) == AsciiLower(name)) {
        return Status::Failure(FailureKind::kPcFile,
                               place + ": fields " + std::to_string(i + 1) + " and " +
                                   std::to_string(names->size() + 1) +
                                   " both name column \"" + name +
                                   "\"; each column may be named once.");
      }
    }
    names->push_back(name);
  }
  return Status();
}

}  // namespace

Status Upload(const Request& request, System* system, Outcome* outcome,
              const UploadBatches& batches) {
  std::unique_ptr<Charset> charset;
  Status status = OpenRequestCharset(request, &charset);
  if (!status.ok()) return status;
  std::unique_ptr<RecordReader> records;
  RecordFormat format{request.format, request.delimiter, charset->is_utf8(),
                      request.header};
  if (!(status = OpenRecordReader(request.pc_file, format, &records)).ok()) return status;
  std::vector<std::string> names;
  if (request.header &&
      !(status = ReadHeader(request, records.get(), charset.get(), &names)).ok()) {
    return Status::Failure(status.kind(), status.message() + NothingWritten(request));
  }
  std::unique_ptr<RowSink> sink;
  status = system->WriteTable(request.table, names, request.replace, &sink);
  if (!status.ok()) {
    if (status.kind() != FailureKind::kPcFile) return status;
    return Status::Failure(status.kind(), "PC file " + request.pc_file + ": " +
                                              status.message() + NothingWritten(request));
  }
  // A table of one column has a row in every line: an empty one is NULL or empty text.
  records->set_empty_lines_are_records(sink->columns().size() == 1);

  BatchQueue queue(2 * batches.bytes);
  RowReader reader(records.get(), charset.get(), sink->columns(), &queue, batches);
  std::thread reading([&reader] { reader.Run(); });
  int64_t written = 0;
  while (Batch* batch = queue.TakeFull()) {
    size_t refused = 0;
    for (size_t i = 0; i < batch->rows.size(); ++i) {
      sink->SetPlace(batch->rows[i], batch->lines[i]);
    }
    status =
        sink->WriteRows(batch->values.data(), batch->rows.size(), batch->arena, &refused);
    if (!status.ok()) {
      status = Status::Failure(
          status.kind(),
          RecordPlace(request.pc_file, batch->rows[refused], batch->lines[refused]) +
              ": " + status.message() + NothingWritten(request));
    } else {
      written += static_cast<int64_t>(batch->rows.size());
    }
    queue.GiveBack(batch);
    if (!status.ok()) {
      queue.Abort();
      // Let the reader finish its batch and see the abort.
      while (Batch* left = queue.TakeFull()) queue.GiveBack(left);
      break;
    }
  }
  reading.join();
  outcome->data_errors = std::move(reader.data_errors());
  if (!status.ok()) return status;
  if (!reader.status().ok()) {
    return Status::Failure(reader.status().kind(),
                           reader.status().message() + NothingWritten(request));
  }
  if (request.fail_on_data_error && !outcome->data_errors.empty()) {
    return Status::Failure(FailureKind::kDataErrors,
                           DataErrorCount(outcome->data_errors.size()) +
                               ", and the request asks that any "
                               "fail the transfer: nothing was written to table " +
                               request.table.value + ".");
  }
  if (!(status = sink->Commit()).ok()) {
    int64_t row, line;
    if (!sink->RefusedPlace(&row, &line)) return status;
    return Status::Failure(status.kind(), RecordPlace(request.pc_file, row, line) + ": " +
                                              status.message() + NothingWritten(request));
  }
  outcome->rows = written;
  return Status();
}

}  // namespace lspx
