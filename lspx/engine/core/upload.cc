// Uploads: the records of the PC file, checked against the table's columns and
// written in one transaction, batch by batch, so that memory does not grow with
// the file. Where the process has two cores or more a reader thread parses and
// converts while the calling thread writes, through a few batches that go round
// between them; on one the calling thread does both in turn.
#include <cstring>
#include <thread>

#include "engine/base/ascii.h"
#include "engine/core/batch_queue.h"
#include "engine/core/directions.h"
#include "engine/pcfile/charset.h"
#include "engine/pcfile/record_reader.h"
#include "engine/pcfile/xlsx_reader.h"
#include "engine/platform/cores.h"

namespace lspx {

namespace {

constexpr int kBatches = 4;
// The most text of a batch that the reader thread copies to hand it on.
constexpr size_t kCopiedArena = 1 << 20;

struct Batch {
  std::vector<Value> values;   // columns values for each row
  std::string arena;           // their text
  std::vector<int32_t> rows;   // the PC file row of each
  std::vector<int64_t> lines;  // and the line it starts on
  // Gives this batch the rows of `other`, in one pass over each of its arrays. An
  // arena past `wide` bytes (a wide row) is handed over rather than copied, so that
  // a wide field is held once, not twice; `other` keeps this batch's old one.
  void TakeFrom(Batch* other, size_t wide) {
    values.assign(other->values.begin(), other->values.end());
    if (other->arena.size() > wide) {
      arena.swap(other->arena);
    } else {
      arena.assign(other->arena);
    }
    rows.assign(other->rows.begin(), other->rows.end());
    lines.assign(other->lines.begin(), other->lines.end());
  }
  // Empties the batch; an arena grown past `keep` by one wide row is given back.
  void Clear(size_t keep) {
    values.clear();
    arena.clear();
    rows.clear();
    lines.clear();
    if (arena.capacity() > keep) std::string().swap(arena);
  }
};

using UploadQueue = BatchQueue<Batch>;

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
            UploadQueue* queue, const UploadBatches& limits)
      : records_(records),
        charset_(charset),
        columns_(columns),
        queue_(queue),
        limits_(limits) {}

  // The reader thread's loop: batches filled and handed on until the records end
  // or the writer stops. Each is filled in a batch of this thread's own, which
  // stays in its core's cache, and then copied whole: a batch of the queue was
  // last read on the writing thread's core, and writing into it value by value
  // waits for every cache line to come back from there.
  void Run() {
    Batch own;
    Batch* batch = queue_->TakeFree();
    while (batch != nullptr) {
      bool more = Fill(&own);
      batch->TakeFrom(&own, kCopiedArena);
      own.Clear(2 * limits_.bytes);
      queue_->PushFull(batch);
      if (!more) break;
      batch = queue_->TakeFree();
    }
    queue_->Close();
  }

  // Adds the next records to `batch` until it is full: true then, false once the
  // records end (status() tells whether they ended well), the last rows in it.
  bool Fill(Batch* batch) {
    if (pending_) {
      pending_ = false;
      if (AddRow(fields_, batch) && Full(*batch)) return true;
    }
    while (records_->Next(&fields_, &status_)) {
      // A row that would take the batch past its bytes starts the next one.
      if (!batch->rows.empty() &&
          batch->arena.size() + RecordBytes(fields_) > limits_.bytes) {
        pending_ = true;
        return true;
      }
      if (AddRow(fields_, batch) && Full(*batch)) return true;
    }
    return false;
  }

  const Status& status() const { return status_; }
  std::vector<DataError>& data_errors() { return data_errors_; }

 private:
  bool Full(const Batch& batch) const {
    return batch.rows.size() >= limits_.rows || batch.arena.size() >= limits_.bytes;
  }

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
    if (field.unreadable) return DataErrorKind::kErrorUntranslatable;
    if (field.data == nullptr)
      return ConvertField(column, nullptr, 0, &batch->arena, value);
    // The reader found its line valid UTF-8 without a NUL.
    if (field.plain)
      return ConvertField(column, field.data, field.length, &batch->arena, value);
    // A NUL is no character of a text file, and SQLite's text would end there.
    if (std::memchr(field.data, '\0', field.length) != nullptr)
      return DataErrorKind::kErrorUntranslatable;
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
  UploadQueue* queue_;
  UploadBatches limits_;
  Status status_;
  std::vector<DataError> data_errors_;
  std::string text_;
  std::vector<Field> fields_;  // the last record read
  bool pending_ = false;       // read, and not yet in a batch
};

std::string NothingWritten(const Request& request) {
  return " Nothing was written to table " + request.table.value + ".";
}

// `failure` as one of the PC file's, which wrote nothing.
Status PcFileFailure(const Request& request, const Status& failure) {
  return Status::Failure(failure.kind(), "PC file " + request.pc_file + ": " +
                                             failure.message() + NothingWritten(request));
}

// `failure` as one of the record of data row `row`, starting on `line`.
Status RecordFailure(const Request& request, int64_t row, int64_t line,
                     const Status& failure) {
  return Status::Failure(failure.kind(), RecordPlace(request.pc_file, row, line) + ": " +
                                             failure.message() + NothingWritten(request));
}

// The header's column names. Which of them are one column the system decides (its
// columns may differ in case alone), when it matches them to its columns.
Status ReadHeader(const Request& request, RecordReader* records, Charset* charset,
                  std::vector<std::string>* names) {
  std::vector<Field> fields;
  Status status;
  if (!records->Next(&fields, &status)) return status;
  std::string place = RecordPlace(request.pc_file, 0, records->line());
  for (const Field& field : fields) {
    std::string name;
    if (field.data == nullptr || std::memchr(field.data, '\0', field.length) != nullptr ||
        !charset->ToUtf8(field.data, field.length, &name)) {
      return Status::Failure(FailureKind::kPcFile, place + ": field " +
                                                       std::to_string(names->size() + 1) +
                                                       " is not a column name.");
    }
    names->push_back(name);
  }
  return Status();
}

std::string Rows(int64_t count) {
  return std::to_string(count) + (count == 1 ? " row" : " rows");
}

// A warning for each way the table came out other than the rows written say: the
// transfer is done, and its status says to look.
void ReportKept(const Request& request, int64_t written, const RowSink::Kept& kept,
                const RowSink& sink, std::vector<std::string>* messages) {
  const std::string& table = request.table.value;
  if (kept.rows < written) {
    messages->push_back(
        "Table " + table + " kept " + std::to_string(kept.rows) + " of the " +
        Rows(written) + " written to it: the system did not keep " +
        std::to_string(written - kept.rows) + ", and " + sink.Why(RowSink::kDropped) +
        " may have dropped them. Check the table against PC file " + request.pc_file +
        ".");
  }
  if (kept.removed > 0) {
    messages->push_back("Table " + table + " lost " + Rows(kept.removed) +
                        " it held before: the system removed them on account of the "
                        "rows written, as " +
                        sink.Why(RowSink::kRemoved) + " may do. Check the table.");
  }
  if (kept.left > 0) {
    messages->push_back("Table " + table + " still holds " + Rows(kept.left) +
                        " it held before, which Mode = replace should have deleted: " +
                        sink.Why(RowSink::kLeft) +
                        " may have kept them. Check the table.");
  }
}

// Opens the PC file and reads its header's names, when it has one.
Status OpenRecords(const Request& request, Charset* charset,
                   std::unique_ptr<RecordReader>* records,
                   std::vector<std::string>* names) {
  RecordFormat format{request.format, request.delimiter, charset->is_utf8(),
                      request.header, request.sheet.value};
  Status status = request.format == FileFormat::kXlsx
                      ? OpenXlsxReader(request.pc_file, format, XlsxLimits(), records)
                      : OpenRecordReader(request.pc_file, format, records);
  if (!status.ok()) return status;
  if (!request.header) return Status();
  status = ReadHeader(request, records->get(), charset, names);
  if (!status.ok())
    return Status::Failure(status.kind(), status.message() + NothingWritten(request));
  return Status();
}

// The sink for the columns `names` stand for, which begins the transaction. A
// failure that the PC file's header causes names the file.
Status OpenSink(const Request& request, System* system,
                const std::vector<std::string>& names, std::unique_ptr<RowSink>* sink) {
  Status status = system->WriteTable(request.table, names, request.replace, sink);
  if (status.ok() || status.kind() != FailureKind::kPcFile) return status;
  return PcFileFailure(request, status);
}

// Writes the rows of one batch; the failure of a refused row names its record.
Status WriteBatch(const Request& request, const Batch& batch, RowSink* sink) {
  for (size_t i = 0; i < batch.rows.size(); ++i) {
    sink->SetPlace(batch.rows[i], batch.lines[i]);
  }
  size_t refused = 0;
  Status status =
      sink->WriteRows(batch.values.data(), batch.rows.size(), batch.arena, &refused);
  if (status.ok() || refused == RowSink::kNoRow) return status;
  return RecordFailure(request, batch.rows[refused], batch.lines[refused], status);
}

// The calling thread's work: every full batch written in order and given back,
// emptied to at most `keep` bytes. The first failure stops the reader; *written
// counts the rows written before it.
Status WriteBatches(const Request& request, UploadQueue* queue, RowSink* sink,
                    size_t keep, int64_t* written) {
  while (Batch* batch = queue->TakeFull()) {
    Status status = WriteBatch(request, *batch, sink);
    if (status.ok()) *written += static_cast<int64_t>(batch->rows.size());
    batch->Clear(keep);
    queue->GiveBack(batch);
    if (!status.ok()) {
      queue->Stop();
      return status;
    }
  }
  return Status();
}

// On one core: every batch filled and written in turn on this thread, which has
// the core to itself. The first failure stops; *written counts the rows written
// before it.
Status ReadAndWriteBatches(const Request& request, RowReader* reader, RowSink* sink,
                           size_t keep, int64_t* written) {
  Batch batch;
  bool more = true;
  while (more) {
    more = reader->Fill(&batch);
    Status status = WriteBatch(request, batch, sink);
    if (!status.ok()) return status;
    *written += static_cast<int64_t>(batch.rows.size());
    batch.Clear(keep);
  }
  return Status();
}

// Once every record is read: the reader's failure, or the data errors when the
// request asks that any fail the transfer.
Status CheckRead(const Request& request, const Status& read,
                 const std::vector<DataError>& data_errors) {
  if (!read.ok())
    return Status::Failure(read.kind(), read.message() + NothingWritten(request));
  if (!request.fail_on_data_error || data_errors.empty()) return Status();
  return Status::Failure(FailureKind::kDataErrors,
                         DataErrorCount(data_errors.size()) +
                             ", and the request asks that any "
                             "fail the transfer: nothing was written to table " +
                             request.table.value + ".");
}

// A failed commit's status, naming the record it refused where the sink knows it.
Status CommitFailure(const Request& request, const RowSink& sink, const Status& failure) {
  if (sink.RefusedUnplacedRow()) return PcFileFailure(request, failure);
  int64_t row, line;
  if (!sink.RefusedPlace(&row, &line)) return failure;
  return RecordFailure(request, row, line, failure);
}

}  // namespace

Status Upload(const Request& request, System* system, Outcome* outcome,
              const UploadBatches& batches) {
  std::unique_ptr<Charset> own_charset;
  Charset* charset;
  Status status = TransferCharset(request, &own_charset, &charset);
  if (!status.ok()) return status;
  std::unique_ptr<RecordReader> records;
  std::vector<std::string> names;
  status = OpenRecords(request, charset, &records, &names);
  if (!status.ok()) return status;
  std::unique_ptr<RowSink> sink;
  status = OpenSink(request, system, names, &sink);
  if (!status.ok()) return status;
  // A table of one column has a row in every line: an empty one is NULL or empty text.
  records->set_empty_lines_are_records(sink->columns().size() == 1);
  records->set_record_width(sink->columns().size());

  UploadQueue queue(kBatches);
  RowReader reader(records.get(), charset, sink->columns(), &queue, batches);
  int64_t written = 0;
  if (UsableCores() < 2) {
    status =
        ReadAndWriteBatches(request, &reader, sink.get(), 2 * batches.bytes, &written);
  } else {
    std::thread reading([&reader] { reader.Run(); });
    status = WriteBatches(request, &queue, sink.get(), 2 * batches.bytes, &written);
    reading.join();
  }
  outcome->data_errors = std::move(reader.data_errors());
  if (!status.ok()) return status;
  status = CheckRead(request, reader.status(), outcome->data_errors);
  if (!status.ok()) return status;
  status = sink->Commit();
  if (!status.ok()) return CommitFailure(request, *sink, status);
  RowSink::Kept kept = sink->KeptRows(written);
  outcome->rows = kept.rows;
  ReportKept(request, written, kept, *sink, &outcome->messages);
  return Status();
}

}  // namespace lspx
