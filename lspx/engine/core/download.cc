// Downloads: the rows of a table or a query, written to the PC file.
//
// On one core, and on two beside a server on this machine, the calling thread
// reads, formats and writes each row itself. With more, it steps through the rows
// and copies each batch of them; on two, one more thread formats the batches and
// writes them; on more, a few threads format the batches, each with its own writer
// and character set, and one writes them to the file in order. The bytes, the data
// errors and their order are those of formatting the rows one after another. A
// table that the system can share between several readers is read and formatted
// by them instead, from two cores on (range_download.h), with the same bytes.
#include <algorithm>
#include <memory>
#include <thread>

#include "engine/core/batch_ring.h"
#include "engine/core/directions.h"
#include "engine/core/range_download.h"
#include "engine/core/row_formatter.h"
#include "engine/core/xlsx_download.h"
#include "engine/pcfile/charset.h"
#include "engine/pcfile/record_writer.h"
#include "engine/platform/cores.h"
#include "engine/platform/output_file.h"
#include "engine/platform/same_file.h"

namespace lspx {

namespace {

// A batch is this many rows, or fewer when their text takes this many bytes.
constexpr size_t kBatchRows = 1024;
constexpr size_t kBatchBytes = 256 * 1024;

// Formats the batches it is given with its own writer, formatter and character set.
class BatchFormatter {
 public:
  BatchFormatter(const WriterFormat& format, const std::string& title,
                 std::unique_ptr<Charset> charset)
      : rows_(format, title, std::move(charset)) {}

  void Format(DownloadBatch* batch) {
    batch->Clear();
    rows_.set_output(&batch->out);
    CapturedRows& rows = batch->rows;
    rows.Rewind();
    Status unused;
    for (int32_t row = rows.first_row(); rows.Next(&unused); ++row) {
      if (rows_.Format(&rows, row, &batch->errors)) ++batch->kept;
    }
  }

 private:
  RowFormatter rows_;
};

// Threads that format besides the one that reads and the one that writes, on
// `cores` cores of three or more.
size_t FormattingThreads(size_t cores) { return std::clamp<size_t>(cores - 2, 1, 4); }

// Hands one formatted batch, the next in order, to the file and gives it back to
// the ring; a failure stops all.
Status WriteBatch(const DownloadBatch& batch, BatchRing* ring, OutputFile* file,
                  Outcome* outcome) {
  AppendFormatted(batch, file, outcome);
  ring->Written();
  Status status = file->Flush(false);
  if (!status.ok()) ring->Stop();
  return status;
}

// Hands the formatted batches to the file in order; the first failure stops all.
Status WriteBatches(BatchRing* ring, OutputFile* file, Outcome* outcome) {
  while (DownloadBatch* batch = ring->TakeFormatted()) {
    Status status = WriteBatch(*batch, ring, file, outcome);
    if (!status.ok()) return status;
  }
  return Status();
}

// Refuses a PC file that is one of the system's own files (its database, and its
// journal, WAL and shared memory even while they are away) or the request file:
// replacing any of them with the rows would lose it, or committed rows with it.
Status CheckTargetIsNotOwnFile(const Request& request, const System& system) {
  std::string what;
  for (const std::string& file : system.Files()) {
    if (what.empty() && TakesThePlaceOf(request.pc_file, file))
      what = "the system's own file " + file;
  }
  if (what.empty() && TakesThePlaceOf(request.pc_file, request.path))
    what = "the request file";
  if (what.empty()) return Status();
  return Status::Failure(FailureKind::kPcFile,
                         "PC file " + request.pc_file + " is " + what +
                             ", which the download would replace; nothing was read or "
                             "written. Name another File in [PC File].");
}

// The column names, checked as text values are: a name written in another form (a
// character the character set cannot hold as '?', stray bytes replaced, a tab in
// tab-separated text as a blank) is a data warning at row 0, the header's, and one
// that cannot be written at all (\N in tab-separated text) a data error.
void WriteHeader(const std::vector<Column>& columns, Charset* charset,
                 RecordWriter* writer, Outcome* outcome) {
  std::vector<std::string> names;
  std::vector<DataCheck> found;
  for (const Column& column : columns) {
    std::string valid, name;
    bool clean = IsValidUtf8(column.name.data(), column.name.size());
    AppendReplacingInvalidUtf8(column.name.data(), column.name.size(),
                               charset->is_utf8() ? "\xEF\xBF\xBD" : "?", &valid);
    clean = charset->FromUtf8(valid.data(), valid.size(), &name) && clean;
    names.push_back(name);
    found.push_back(clean ? DataCheck() : DataErrorKind::kWarningUntranslatable);
  }
  std::vector<DataCheck> written = writer->Header(names);
  for (size_t i = 0; i < names.size(); ++i) {
    // What the format found (an error too) is no smaller than the conversion's.
    DataCheck kind = written[i] ? written[i] : found[i];
    if (kind)
      outcome->data_errors.push_back(DataError{*kind, 0, static_cast<int32_t>(i + 1)});
  }
}

// The end of the rows: the file's last bytes, then kept unless a data error fails
// the request.
Status Finish(const Request& request, RecordWriter* writer, OutputFile* file,
              Outcome* outcome) {
  writer->Finish();
  if (request.fail_on_data_error && !outcome->data_errors.empty()) {
    return Status::Failure(
        FailureKind::kDataErrors,
        DataErrorCount(outcome->data_errors.size()) +
            ", and the request asks that any "
            "fail the transfer: PC file " +
            request.pc_file +
            (file->streamed() ? ": " + file->Outcome() : " was left as it was."));
  }
  Status status = file->Commit();
  if (!status.ok()) return status;
  if (request.format == FileFormat::kHtml) outcome->html_tables = 1;
  return Status();
}

// The rows the request names: in ranges where the system can read the table so,
// else from one source. On success one of *ranges and *rows is set.
Status OpenRows(const Request& request, System* system,
                std::unique_ptr<TableRanges>* ranges, std::unique_ptr<RowSource>* rows) {
  if (request.table.value.empty()) return system->ReadQuery(request.query, rows);
  Status status = system->ReadTableInRanges(request.table, RangeReaders(), ranges);
  if (!status.ok()) return status;
  if (*ranges != nullptr) return Status();
  return system->ReadTable(request.table, rows);
}

// Rows of no columns would be empty records, which no upload could take back.
Status CheckHasColumns(const Request& request, const std::vector<Column>& columns) {
  if (!columns.empty()) return Status();
  if (request.table.value.empty()) return QueryWithoutColumns(request.query);
  return Status::Failure(FailureKind::kSystem,
                         "Table " + request.table.value + " (request line " +
                             std::to_string(request.table.line) + ") has no columns.");
}

// A formatter for each of `threads` threads, each with a character set of its own.
Status MakeFormatters(const Request& request, const std::string& title, size_t threads,
                      std::vector<std::unique_ptr<BatchFormatter>>* formatters) {
  for (size_t i = 0; i < threads; ++i) {
    std::unique_ptr<Charset> own;
    Status status = OpenRequestCharset(request, &own);
    if (!status.ok()) return status;
    formatters->push_back(
        std::make_unique<BatchFormatter>(WriterFormatOf(request), title, std::move(own)));
  }
  return Status();
}

// A formatting thread's work: every captured batch it can take, until the end.
void FormatBatches(BatchRing* ring, BatchFormatter* formatter) {
  while (DownloadBatch* batch = ring->TakeCaptured()) {
    formatter->Format(batch);
    ring->Formatted(batch);
  }
}

// The reading thread's work: the rows of `rows`, copied batch by batch into the
// ring, which is closed at the end. Returns the source's status.
Status CaptureRows(RowSource* rows, BatchRing* ring) {
  Status status;
  int32_t row = 0;
  DownloadBatch* batch = ring->TakeEmpty();
  if (batch != nullptr) batch->rows.Clear(1);
  while (batch != nullptr && rows->Next(&status)) {
    batch->rows.Capture(rows);
    ++row;
    if (batch->rows.size() >= kBatchRows || batch->rows.bytes() >= kBatchBytes) {
      ring->Captured();
      if ((batch = ring->TakeEmpty()) != nullptr) batch->rows.Clear(row + 1);
    }
  }
  if (batch != nullptr) {
    if (status.ok()) {
      ring->Captured();  // the last rows, perhaps none
    } else {
      ring->Stop();
    }
  }
  ring->Close();
  return status;
}

// A formatting thread that writes too, as the only one: every captured batch
// formatted, then written, in order. The first failure stops all.
Status FormatAndWriteBatches(BatchRing* ring, BatchFormatter* formatter, OutputFile* file,
                             Outcome* outcome) {
  while (DownloadBatch* batch = ring->TakeCaptured()) {
    formatter->Format(batch);
    ring->Formatted(batch);
    batch = ring->TakeFormatted();  // the same batch: no other thread formats
    if (batch == nullptr) break;
    Status status = WriteBatch(*batch, ring, file, outcome);
    if (!status.ok()) return status;
  }
  return Status();
}

// Formats and writes every row of one source after the header on this thread
// alone: on one core, handing rows to other threads would only cost.
Status WriteRowsHere(const Request& request, const std::string& title, RowSource* rows,
                     OutputFile* file, Outcome* outcome) {
  std::unique_ptr<Charset> own;
  Status status = OpenRequestCharset(request, &own);
  if (!status.ok()) return status;
  RowFormatter formatter(WriterFormatOf(request), title, std::move(own));
  formatter.set_output(file);
  for (int32_t row = 1; rows->Next(&status); ++row) {
    if (formatter.Format(rows, row, &outcome->data_errors)) ++outcome->rows;
    Status flushed = file->Flush(false);
    if (!flushed.ok()) return flushed;
  }
  return status;
}

// Formats and writes every row of one source after the header: on one core this
// thread alone; else this thread reads, and on two cores one more formats and
// writes, on more a few format and one writes. On failure every thread has stopped.
Status WriteRows(const Request& request, const std::string& title, RowSource* rows,
                 OutputFile* file, Outcome* outcome) {
  size_t cores = UsableCores();
  // Of two cores a server's process takes one: a thread beside this one would
  // only take turns with it.
  if (cores < 2 || (cores < 3 && rows->FromServer()))
    return WriteRowsHere(request, title, rows, file, outcome);
  size_t threads = cores < 3 ? 1 : FormattingThreads(cores);
  std::vector<std::unique_ptr<BatchFormatter>> formatters;
  Status status = MakeFormatters(request, title, threads, &formatters);
  if (!status.ok()) return status;
  BatchRing ring(rows->columns(), 2 * threads + 2);
  std::vector<std::thread> formatting;
  Status written;
  if (cores < 3) {
    formatting.emplace_back([&] {
      written = FormatAndWriteBatches(&ring, formatters[0].get(), file, outcome);
    });
  } else {
    for (auto& formatter : formatters)
      formatting.emplace_back(FormatBatches, &ring, formatter.get());
    formatting.emplace_back([&] { written = WriteBatches(&ring, file, outcome); });
  }
  status = CaptureRows(rows, &ring);
  for (std::thread& thread : formatting) thread.join();
  if (!status.ok()) return status;
  return written;
}

}  // namespace

Status Download(const Request& request, System* system, Outcome* outcome) {
  Status status = CheckTargetIsNotOwnFile(request, *system);
  if (!status.ok()) return status;
  std::unique_ptr<Charset> own_charset;
  Charset* charset;
  status = TransferCharset(request, &own_charset, &charset);
  if (!status.ok()) return status;
  std::unique_ptr<TableRanges> ranges;
  std::unique_ptr<RowSource> rows;
  status = OpenRows(request, system, &ranges, &rows);
  if (!status.ok()) return status;
  const std::vector<Column>& columns = ranges ? ranges->columns() : rows->columns();
  status = CheckHasColumns(request, columns);
  if (!status.ok()) return status;
  if (request.format == FileFormat::kXlsx)
    return DownloadXlsx(request, ranges.get(), rows.get(), outcome);

  std::unique_ptr<OutputFile> file;
  status = OutputFile::Create(request.pc_file, &file);
  if (!status.ok()) return status;
  std::string title =
      HtmlText(request.table.value.empty() ? "query" : request.table.value, charset);
  std::unique_ptr<RecordWriter> writer = NewRecordWriter(
      request.format, file.get(), title, request.charset, request.delimiter);
  if (request.header) WriteHeader(columns, charset, writer.get(), outcome);
  status = ranges != nullptr
               ? WriteRanges(request, title, ranges.get(), file.get(), outcome)
               : WriteRows(request, title, rows.get(), file.get(), outcome);
  if (!status.ok()) return status;
  ranges.reset();  // the readers end before the file is kept
  return Finish(request, writer.get(), file.get(), outcome);
}

}  // namespace lspx
