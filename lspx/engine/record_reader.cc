/*
 * Turns a PC file into records, read chunk by chunk so that memory does not grow with the file.
 * OpenRecordReader opens the file and picks the reader for its format; both readers pull from
 * Chunks and keep the tail of an unfinished record until the next chunk completes it. The fields
 * handed out point into the reader's own buffer, which the next call may move or drop. The end and
 * a failure both return false, so the caller must pass a good *status and look at it afterwards.
 */
#include "record_reader.h"

#include <csv.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lspx {

namespace {

constexpr size_t kChunk = 256 * 1024;

Status ReadFailure(const std::string& path, int error) {
  return Status::Failure(LSPX_E_PCFILE, "PC file " + path + " cannot be read: " +
                                            std::strerror(error) + ".");
}

// Reads the file in chunks; false at its end or on failure.
class Chunks {
 public:
  // Takes over the descriptor and closes it when destroyed.
  Chunks(int fd, std::string path) : fd_(fd), path_(std::move(path)), chunk_(kChunk, '\0') {}
  ~Chunks() { close(fd_); }
  // *data points into chunk_ and is overwritten by the next Read. At the end of the file *status
  // is left as it was.
  bool Read(const char** data, size_t* length, Status* status) {
    for (;;) {
      ssize_t got = read(fd_, &chunk_[0], chunk_.size());
      // A signal came before any byte was read; nothing is lost by trying again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *status = ReadFailure(path_, errno);
        return false;
      }
      *data = chunk_.data();
      *length = static_cast<size_t>(got);
      return got > 0;
    }
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
  std::string chunk_;
};

class CsvReader : public RecordReader {
 public:
  CsvReader(int fd, const std::string& path) : chunks_(fd, path) {
    // Strict parsing makes a stray quote an error, and the strict finish does the same for a file
    // that ends inside quotes. CSV_EMPTY_IS_NULL passes a null pointer for an unquoted empty
    // field, but not for "".
    csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL);
    // libcsv trims blanks around unquoted fields unless told that nothing is a blank.
    csv_set_space_func(&parser_, [](unsigned char) { return 0; });
  }
  ~CsvReader() override { csv_free(&parser_); }

  bool Next(std::vector<Field>* fields, Status* status) override {
    // One chunk may complete many records or none, so this reads on until at least one is waiting.
    while (next_ == ends_.size()) {
      if (finished_) return false;
      Compact();
      const char* data;
      size_t length;
      if (chunks_.Read(&data, &length, status)) {
        if (csv_parse(&parser_, data, length, OnField, OnRecord, this) != length) {
          return Malformed(status);
        }
      } else {
        // Read also returns false at the end of the file; only *status tells the two apart.
        if (!status->ok()) return false;
        finished_ = true;
        // Completes a last record that has no line break after it. The loop then hands it out, or
        // stops at finished_.
        if (csv_fini(&parser_, OnField, OnRecord, this) != 0) return Malformed(status);
      }
    }
    // Each entry of ends_ is the index just past a record's last field: with ends_ {3, 5}, the
    // first record is fields 0 to 2 and the second 3 to 4.
    size_t begin = next_ == 0 ? 0 : ends_[next_ - 1];
    size_t end = ends_[next_++];
    fields->clear();
    for (size_t i = begin; i < end; ++i) {
      const Stored& stored = stored_[i];
      fields->push_back(Field{stored.null ? nullptr : bytes_.data() + stored.offset,
                              stored.length});
    }
    return true;
  }

 private:
  struct Stored {
    size_t offset;
    size_t length;
    bool null;
  };

  static void OnField(void* data, size_t length, void* user) {
    CsvReader* reader = static_cast<CsvReader*>(user);
    // Stores an offset, not a pointer, because bytes_ may move as it grows; Next makes the
    // pointers once parsing has paused.
    reader->stored_.push_back(Stored{reader->bytes_.size(), length, data == nullptr});
    if (data != nullptr) reader->bytes_.append(static_cast<const char*>(data), length);
  }
  static void OnRecord(int, void* user) {
    CsvReader* reader = static_cast<CsvReader*>(user);
    reader->ends_.push_back(reader->stored_.size());
    ++reader->parsed_;
  }

  // Drops the records handed out; keeps the fields of a record not yet complete.
  void Compact() {
    // With ends_ {3, 5} and seven stored fields, kept is 5. If field 5 starts at byte 40, the
    // first 40 bytes and five fields go, and the two fields left move back by 40. Next calls this
    // only when all complete records were handed out.
    size_t kept = ends_.empty() ? 0 : ends_.back();
    size_t base = kept < stored_.size() ? stored_[kept].offset : bytes_.size();
    bytes_.erase(0, base);
    stored_.erase(stored_.begin(), stored_.begin() + static_cast<long>(kept));
    for (Stored& stored : stored_) stored.offset -= base;
    ends_.clear();
    next_ = 0;
  }

  // Numbers records from 1: after 41 complete ones the message names record 42. Empty lines are
  // not counted, so this can differ from the line in the file.
  bool Malformed(Status* status) {
    *status = Status::Failure(LSPX_E_PCFILE,
                              "PC file " + chunks_.path() + ", record " +
                                  std::to_string(parsed_ + 1) + ": this is not CSV (" +
                                  csv_strerror(csv_error(&parser_)) +
                                  "); a quote in a field needs the field quoted, and "
                                  "doubled.");
    return false;
  }

  Chunks chunks_;
  csv_parser parser_;
  std::string bytes_;
  std::vector<Stored> stored_;
  std::vector<size_t> ends_;
  size_t next_ = 0;
  size_t parsed_ = 0;  // records the parser has completed
  bool finished_ = false;
};

class TsvReader : public RecordReader {
 public:
  TsvReader(int fd, const std::string& path) : chunks_(fd, path) {}

  bool Next(std::vector<Field>* fields, Status* status) override {
    for (;;) {
      const char* start = pending_.data() + position_;
      size_t left = pending_.size() - position_;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', left));
      size_t length;
      // For "a\tb\r\n" length is 4 and position_ moves on by 5, past the line feed; dropping the
      // CR below leaves 3 bytes, the fields a and b.
      if (newline != nullptr) {
        length = static_cast<size_t>(newline - start);
        position_ += length + 1;
      } else if (finished_) {
        // What is left after the last line feed is a record too.
        if (left == 0) return false;
        length = left;
        position_ += left;
      } else {
        // Consumed lines are erased only here, when no whole line is left, so fields already
        // handed out stay valid until the next call.
        pending_.erase(0, position_);
        position_ = 0;
        const char* data;
        size_t got;
        if (chunks_.Read(&data, &got, status)) {
          pending_.append(data, got);
        } else {
          if (!status->ok()) return false;
          finished_ = true;
        }
        continue;
      }
      if (length > 0 && start[length - 1] == '\r') --length;
      if (length == 0) continue;  // an empty line
      Split(start, length, fields);
      return true;
    }
  }

 private:
  // A line with n tabs gives n + 1 fields: "a\t\t\N" is a, empty text and NULL. No other backslash
  // sequence is decoded.
  static void Split(const char* line, size_t length, std::vector<Field>* fields) {
    fields->clear();
    const char* end = line + length;
    const char* field = line;
    for (;;) {
      const char* tab = static_cast<const char*>(std::memchr(field, '\t', static_cast<size_t>(end - field)));
      const char* stop = tab != nullptr ? tab : end;
      size_t size = static_cast<size_t>(stop - field);
      bool null = size == 2 && field[0] == '\\' && field[1] == 'N';
      fields->push_back(Field{null ? nullptr : field, null ? 0 : size});
      if (tab == nullptr) break;
      field = tab + 1;
    }
  }

  Chunks chunks_;
  std::string pending_;
  size_t position_ = 0;
  bool finished_ = false;
};

}  // namespace

Status OpenRecordReader(const std::string& path, FileFormat format,
                        std::unique_ptr<RecordReader>* reader) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadFailure(path, errno);
  // The reader made here owns fd from now on. Any format but kTsv is read as CSV.
  if (format == FileFormat::kTsv) {
    reader->reset(new TsvReader(fd, path));
  } else {
    reader->reset(new CsvReader(fd, path));
  }
  return Status();
}

}  // namespace lspx
