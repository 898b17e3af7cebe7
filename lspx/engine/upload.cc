// Uploads: the records of the PC file, checked against the table's columns and
// written in one transaction. One thread parses the records, another converts and
// checks them, and the calling thread writes, through a few batches that go round
// between each two, so that memory does not grow with the file.
#include <thread>

#include "ascii.h"
#include "charset.h"
#include "record_reader.h"
#include "stage_queue.h"
#include "transfer.h"

namespace lspx {

namespace {

constexpr int kBatches = 4;
constexpr int kParsedBatches = 3;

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

// Records as parsed, before any conversion: the fields' bytes and where each
// record's fields end, with its row and line.
struct ParsedRecords {
  struct Stored {
    size_t offset;
    size_t length;
    bool null;
  };
  std::string bytes;
  std::vector<Stored> fields;
  std::vector<size_t> ends;  // each record's end in fields
  std::vector<int32_t> rows;
  std::vector<int64_t> lines;
  std::vector<Field> lent;  // the one record of a lent batch

  size_t size() const { return rows.size(); }
  void Add(const std::vector<Field>& record, int32_t row, int64_t line) {
    for (const Field& field : record) {
      fields.push_back(Stored{bytes.size(), field.length, field.data == nullptr});
      if (field.data != nullptr) bytes.append(field.data, field.length);
    }
    ends.push_back(fields.size());
    rows.push_back(row);
    lines.push_back(line);
  }
  // A record wider than a batch, lent rather than copied: its fields stay in the
  // reader's memory, which the parser does not touch until every batch is back.
  void Lend(const std::vector<Field>& record, int32_t row, int64_t line) {
    lent = record;
    ends.push_back(0);
    rows.push_back(row);
    lines.push_back(line);
  }
  // Record `i`'s fields, valid while the batch is unchanged.
  void Get(size_t i, std::vector<Field>* record) const {
    if (!lent.empty()) {
      *record = lent;
      return;
    }
    record->clear();
    for (size_t f = i == 0 ? 0 : ends[i - 1]; f < ends[i]; ++f) {
      const Stored& stored = fields[f];
      record->push_back(
          Field{stored.null ? nullptr : bytes.data() + stored.offset, stored.length});
    }
  }
  void Clear(size_t keep) {
    lent.clear();
    fields.clear();
    ends.clear();
    rows.clear();
    lines.clear();
    bytes.clear();
    if (bytes.capacity() > keep) std::string().swap(bytes);
  }
};

using BatchQueue = StageQueue<Batch>;
using ParsedQueue = StageQueue<ParsedRecords>;

// The bytes a record's fields take as they were read: what its values will take
// in a batch, near enough to fill batches by.
size_t RecordBytes(const std::vector<Field>& fields) {
  size_t bytes = 0;
  for (const Field& field : fields) bytes += field.length;
  return bytes;
}

// The parsing thread's work: the file's records, as they are, batch by batch.
class RecordParser {
 public:
  RecordParser(RecordReader* records, ParsedQueue* queue, const UploadBatches& limits)
      : records_(records), queue_(queue), limits_(limits) {}

  void Run() {
    ParsedRecords* batch = queue_->TakeFree();
    std::vector<Field> fields;
    while (batch != nullptr && records_->Next(&fields, &status_)) {
      if (RecordBytes(fields) > limits_.bytes) {
        // A second copy of a wide record would double its memory: it is lent, and
        // the reading waits until it is converted.
        if (batch->size() > 0) {
          queue_->PushFull(batch);
          if ((batch = queue_->TakeFree()) == nullptr) break;
        }
        batch->Lend(fields, static_cast<int32_t>(records_->row()), records_->line());
        queue_->PushFull(batch);
        batch = queue_->WaitAllFree() ? queue_->TakeFree() : nullptr;
        continue;
      }
      // A record that would take the batch past its bytes starts the next one.
      if (batch->size() > 0 &&
          batch->bytes.size() + RecordBytes(fields) > limits_.bytes) {
        queue_->PushFull(batch);
        if ((batch = queue_->TakeFree()) == nullptr) break;
      }
      batch->Add(fields, static_cast<int32_t>(records_->row()), records_->line());
      if (batch->size() >= limits_.rows || batch->bytes.size() >= limits_.bytes) {
        queue_->PushFull(batch);
        batch = queue_->TakeFree();
      }
    }
    if (batch != nullptr) queue_->PushFull(batch);
    queue_->Close();
  }

  // The reading's failure, after the records before it were handed on.
  const Status& status() const { return status_; }

 private:
  RecordReader* records_;
  ParsedQueue* queue_;
  UploadBatches limits_;
  Status status_;
};

// The converting thread's work: parsed records to checked values, batch by batch.
class RowReader {
 public:
  RowReader(ParsedQueue* parsed, Charset* charset, const std::vector<Column>& columns,
            BatchQueue* queue, const UploadBatches& limits)
      : parsed_(parsed),
        charset_(charset),
        columns_(columns),
        queue_(queue),
        limits_(limits) {}

  void Run() {
    Batch* batch = queue_->TakeFree();
    std::vector<Field> fields;
    while (batch != nullptr) {
      ParsedRecords* records = parsed_->TakeFull();
      if (records == nullptr) break;
      for (size_t r = 0; r < records->size() && batch != nullptr; ++r) {
        records->Get(r, &fields);
        // A row that would take the batch past its bytes starts the next one.
        if (!batch->rows.empty() &&
            batch->arena.size() + RecordBytes(fields) > limits_.bytes) {
          queue_->PushFull(batch);
          if ((batch = queue_->TakeFree()) == nullptr) break;
        }
        if (AddRow(fields, records->rows[r], records->lines[r], batch) &&
            (batch->rows.size() >= limits_.rows ||
             batch->arena.size() >= limits_.bytes)) {
          queue_->PushFull(batch);
          batch = queue_->TakeFree();
        }
      }
      parsed_->GiveBack(records);
    }
    if (batch != nullptr) {
      queue_->PushFull(batch);
    } else {
      // The writer gave up: so does the parsing.
      parsed_->AbortAndDrain();
    }
    queue_->Close();
  }

  std::vector<DataError>& data_errors() { return data_errors_; }

 private:
  // Converts one record into `batch`; false when it was left out.
  bool AddRow(const std::vector<Field>& fields, int32_t row, int64_t line, Batch* batch) {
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
    batch->lines.push_back(line);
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

  ParsedQueue* parsed_;
  Charset* charset_;
  const std::vector<Column>& columns_;
  BatchQueue* queue_;
  UploadBatches limits_;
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

  ParsedQueue parsed(kParsedBatches, 2 * batches.bytes);
  RecordParser parser(records.get(), &parsed, batches);
  BatchQueue queue(kBatches, 2 * batches.bytes);
  RowReader reader(&parsed, charset.get(), sink->columns(), &queue, batches);
  std::thread parsing([&parser] { parser.Run(); });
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
      // Let the reader finish its batch and see the abort.
      queue.AbortAndDrain();
      break;
    }
  }
  reading.join();
  parsing.join();
  outcome->data_errors = std::move(reader.data_errors());
  if (!status.ok()) return status;
  if (!parser.status().ok()) {
    return Status::Failure(parser.status().kind(),
                           parser.status().message() + NothingWritten(request));
  }
  if (request.fail_on_data_error && !outcome->data_errors.empty()) {
    return Status::Failure(FailureKind::kDataErrors,
                           std::to_string(outcome->data_errors.size()) +
                               " data errors or warnings, and the request asks that any "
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
