#include "engine/pcfile/record_reader.h"

#include <csv.h>

#include <algorithm>
#include <cstring>

#include "engine/pcfile/charset.h"
#include "engine/pcfile/word_bytes.h"
#include "engine/platform/input_file.h"

namespace lspx {

namespace {

constexpr size_t kChunkBytes = 256 * 1024;
// A buffer kept beyond this after a wide record is given back, so that memory
// follows the widest record only while it is read.
constexpr size_t kKeep = 4 * kChunkBytes;

Status ReadFailure(const std::string& path, const SystemError& error) {
  return Status::Failure(FailureKind::kPcFile,
                         "PC file " + path + " cannot be read: " + error.words() + ".");
}

void Release(std::string* buffer) {
  if (buffer->capacity() > kKeep && buffer->size() < kKeep)
    std::string(*buffer).swap(*buffer);
}

// The name of a UTF-16 or UTF-32 byte order mark at the start of `data`, or null.
const char* WideByteOrderMark(const unsigned char* data, size_t length) {
  if (length >= 4 && data[0] == 0xFF && data[1] == 0xFE && data[2] == 0 && data[3] == 0) {
    return "UTF-32LE";
  }
  if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0xFE && data[3] == 0xFF) {
    return "UTF-32BE";
  }
  if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE) return "UTF-16LE";
  if (length >= 2 && data[0] == 0xFE && data[1] == 0xFF) return "UTF-16BE";
  return nullptr;
}

// "UTF-16LE" or "UTF-16BE" when the first line of `data` (up to its LF) has a NUL
// in every other byte, as UTF-16 text of Latin characters has; else null. No text
// file of a character set that is read here has it.
const char* LooksLikeUtf16(const unsigned char* data, size_t length) {
  const void* newline = std::memchr(data, '\n', length);
  if (newline != nullptr)
    length = static_cast<size_t>(static_cast<const unsigned char*>(newline) - data);
  if (length < 2) return nullptr;
  bool odd = true, even = true;  // every byte at an odd (even) place is NUL
  for (size_t i = 0; i < length; ++i) (i % 2 == 0 ? even : odd) &= data[i] == 0;
  if (odd) return "UTF-16LE";
  if (even) return "UTF-16BE";
  return nullptr;
}

// Reads the file in chunks; false at its end or on failure. The first chunk starts
// after a UTF-8 byte order mark.
class Chunks {
 public:
  Chunks(InputFile* file, std::string path, bool utf8)
      : file_(file), path_(std::move(path)), utf8_(utf8), chunk_(kChunkBytes, '\0') {}
  bool Read(const char** data, size_t* length, Status* status) {
    size_t got = 0;
    // The first read takes enough bytes to see a byte order mark.
    for (;;) {
      size_t count = 0;
      if (SystemError error = file_->Read(&chunk_[got], chunk_.size() - got, &count);
          error.failed()) {
        *status = ReadFailure(path_, error);
        return false;
      }
      got += count;
      if (count == 0 || !first_ || got >= 4) break;
    }
    *data = chunk_.data();
    *length = got;
    if (first_) {
      first_ = false;
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(chunk_.data());
      if (const char* wide = WideByteOrderMark(bytes, got)) {
        *status = Status::Failure(
            FailureKind::kPcFile,
            "PC file " + path_ + " starts with a " + wide + " byte order mark: it is " +
                wide +
                " text, which cannot be read here. Save it as UTF-8 and set "
                "Charset = UTF-8 in [PC File].");
        return false;
      }
      if (utf8_ && got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        *data += 3;
        *length -= 3;
        if (*length == 0) return Read(data, length, status);
      }
      if (const char* wide =
              LooksLikeUtf16(reinterpret_cast<const unsigned char*>(*data), *length)) {
        *status = Status::Failure(
            FailureKind::kPcFile,
            "PC file " + path_ + " looks like " + wide +
                " text without a byte order mark (its first line has a NUL in every "
                "other byte), which cannot be read here. Save it as UTF-8 and set "
                "Charset = UTF-8 in [PC File].");
        return false;
      }
    }
    return *length > 0;
  }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<InputFile> file_;
  std::string path_;
  bool utf8_;
  bool first_ = true;
  std::string chunk_;
};

// Whether a line of a UTF-8 file is valid UTF-8 without a NUL: then so is every
// field split from it at ASCII bytes, and their checks need not look again. One
// pass over the line costs less than one over each field.
bool PlainLine(const char* line, size_t length) {
  return std::memchr(line, '\0', length) == nullptr && IsValidUtf8(line, length);
}

// What the readers share: the chunks, and the count of rows and lines.
class CountingReader : public RecordReader {
 protected:
  CountingReader(InputFile* file, const std::string& path, const RecordFormat& format)
      : chunks_(file, path, format.utf8), header_(format.header) {}

  // Counts one record handed out, starting on `line`.
  void Count(int64_t line) {
    ++returned_;
    row_ = returned_ - (header_ ? 1 : 0);
    line_ = line;
  }
  // The record after the last one handed out, starting on `line`.
  std::string NextPlace(int64_t line) const {
    return RecordPlace(chunks_.path(), returned_ + 1 - (header_ ? 1 : 0), line);
  }

  Chunks chunks_;

 private:
  bool header_;
  int64_t returned_ = 0;
};

class CsvReader : public CountingReader {
 public:
  CsvReader(InputFile* file, const std::string& path, const RecordFormat& format)
      : CountingReader(file, path, format),
        delimiter_(format.delimiter),
        delimiters_(kEveryByteOne * static_cast<unsigned char>(format.delimiter)),
        split_lines_(format.split_plain_lines && format.delimiter != '"' &&
                     format.delimiter != '\r' && format.delimiter != '\n'),
        // A delimiter past ASCII could split a character of a valid line.
        check_lines_(format.utf8 && static_cast<unsigned char>(format.delimiter) < 0x80) {
    InitParser(static_cast<unsigned char>(format.delimiter));
  }
  ~CsvReader() override { csv_free(&parser_); }

  bool Next(std::vector<Field>* fields, Status* status) override {
    SkipEmptyLines();
    while (next_ == records_.size()) {
      if (!fault_.empty()) {
        *status = Status::Failure(FailureKind::kPcFile,
                                  NextPlace(fault_line_) + ": " + fault_ + ".");
        return false;
      }
      if (finished_) return false;
      Compact();
      const char* data;
      size_t length;
      if (chunks_.Read(&data, &length, status)) {
        Parse(data, length);
      } else {
        if (!status->ok()) return false;
        finished_ = true;
        if (csv_fini(&parser_, OnField, OnRecord, this) != 0) Malformed(true);
      }
      SkipEmptyLines();
    }
    const Record& record = records_[next_++];
    Count(record.line);
    fields->clear();
    for (size_t i = record.begin; i < record.end; ++i) {
      const Stored& stored = stored_[i];
      const char* data = stored.where == Stored::kChunk   ? stored.chunk
                         : stored.where == Stored::kBytes ? bytes_.data() + stored.offset
                                                          : nullptr;
      fields->push_back(Field{data, stored.length, false, record.plain});
    }
    return true;
  }

 private:
  struct Stored {
    enum Where : uint8_t { kNull, kBytes, kChunk };
    size_t offset;  // kBytes: in bytes_
    size_t length;
    Where where;
    const char* chunk;  // kChunk: in the chunk just read
  };
  struct Record {
    size_t begin, end;  // its fields in stored_
    int64_t line;
    bool empty_line;
    bool plain = false;  // its line is valid UTF-8 without a NUL (PlainLine)
  };

  // Feeds the parser one line at a time, so that each record knows its line.
  void Parse(const char* data, size_t length) {
    const char* end = data + length;
    while (data < end && fault_.empty()) {
      const char* newline = static_cast<const char*>(
          std::memchr(data, '\n', static_cast<size_t>(end - data)));
      size_t piece = newline != nullptr ? static_cast<size_t>(newline - data) + 1
                                        : static_cast<size_t>(end - data);
      // libcsv grows its field buffer by a fixed block: make that block the size of
      // the buffer, so that a wide field costs a few copies, not one per block.
      csv_set_blk_size(&parser_,
                       std::max<size_t>(kChunkBytes, csv_get_buffer_size(&parser_)));
      // The parser's state 0 is "no record begun": the next record starts here.
      if (parser_.pstate == 0) {
        record_line_ = file_line_;
        if (newline != nullptr && SplitLine(data, piece - 1)) {
          ++file_line_;
          data += piece;
          continue;
        }
      }
      bool quoted = parser_.quoted != 0;
      size_t fields = stored_.size();
      size_t parsed = csv_parse(&parser_, data, piece, OnField, OnRecord, this);
      if (parsed != piece) {
        Malformed(false);
        return;
      }
      if (parser_.quoted != 0 && (!quoted || stored_.size() != fields))
        quote_line_ = file_line_;
      if (newline != nullptr) ++file_line_;
      if (parser_.pstate == 0 && csv_get_buffer_size(&parser_) > kKeep) FreshParser();
      data += piece;
    }
  }

  // Takes the record of one whole line (without its LF) when it is plain: its fields
  // unquoted, or quoted and closed on the line, and no CR but one before the LF.
  // This spares the parser's copy of every byte. Unquoted fields and quoted ones
  // without a doubled quote stay in the chunk, which is overwritten only once every
  // record parsed from it is handed out. False, with nothing kept, for anything
  // else: the parser takes that line, with its checks and messages.
  bool SplitLine(const char* line, size_t length) {
    if (!split_lines_) return false;
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length == 0 || std::memchr(line, '\r', length) != nullptr) return false;
    size_t first = stored_.size();
    size_t bytes = bytes_.size();
    const char* end = line + length;
    const char* at = line;
    for (;;) {
      at = at < end && *at == '"' ? TakeQuoted(at + 1, end) : TakeUnquoted(at, end);
      if (at == nullptr) return Undo(first, bytes);
      if (at == end) break;
      ++at;  // the delimiter
    }
    after_cr_ = false;
    records_.push_back(Record{first, stored_.size(), record_line_, false,
                              check_lines_ && PlainLine(line, length)});
    return true;
  }
  // Stores the quoted field whose text starts at `start` (after its opening quote)
  // when it closes before `end` and a delimiter or the end follows: returns where
  // its closing quote ends, else null.
  const char* TakeQuoted(const char* start, const char* end) {
    bool doubled = false;
    const char* at = AfterClosingQuote(start, end, &doubled);
    if (at == nullptr || (at < end && *at != delimiter_)) return nullptr;
    const char* close = at - 1;
    if (doubled) {
      StoreUndoubled(start, close);
    } else {
      stored_.push_back(
          Stored{0, static_cast<size_t>(close - start), Stored::kChunk, start});
    }
    return at;
  }
  // Where the quote that closes a quoted field starting at `at` ends, with *doubled
  // set when the field holds a doubled quote; null when it goes on past `end`.
  static const char* AfterClosingQuote(const char* at, const char* end, bool* doubled) {
    for (;;) {
      const char* quote =
          static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(end - at)));
      if (quote == nullptr) return nullptr;
      at = quote + 1;
      if (at == end || *at != '"') return at;
      *doubled = true;
      ++at;
    }
  }
  // Stores the text from `start` to `close` with each doubled quote as one: the
  // runs up to and with each first one.
  void StoreUndoubled(const char* start, const char* close) {
    size_t offset = bytes_.size();
    for (const char* c = start; c < close;) {
      const char* quote =
          static_cast<const char*>(std::memchr(c, '"', static_cast<size_t>(close - c)));
      if (quote == nullptr) {
        bytes_.append(c, static_cast<size_t>(close - c));
        break;
      }
      bytes_.append(c, static_cast<size_t>(quote + 1 - c));
      c = quote + 2;
    }
    stored_.push_back(Stored{offset, bytes_.size() - offset, Stored::kBytes, nullptr});
  }
  // Stores the unquoted field at `at`, NULL when empty: returns where it ends, or
  // null when it holds a quote.
  const char* TakeUnquoted(const char* at, const char* end) {
    const char* start = at;
    at = DelimiterOrQuote(at, end);
    if (at < end && *at == '"') return nullptr;
    if (at == start) {
      stored_.push_back(Stored{0, 0, Stored::kNull, nullptr});
    } else {
      stored_.push_back(
          Stored{0, static_cast<size_t>(at - start), Stored::kChunk, start});
    }
    return at;
  }
  // The first delimiter or quote from `at` on, or `end`: eight bytes at a time,
  // since most lines are mostly unquoted fields.
  const char* DelimiterOrQuote(const char* at, const char* end) const {
    uint64_t delimiters = delimiters_;
    auto marks = [delimiters](uint64_t word) {
      return ZeroBytes(word ^ delimiters) | ZeroBytes(word ^ kQuotes);
    };
    char delimiter = delimiter_;
    auto is = [delimiter](char c) { return c == delimiter || c == '"'; };
    return at + FindFirst(at, 0, static_cast<size_t>(end - at), marks, is);
  }
  static constexpr uint64_t kQuotes = kEveryByteOne * '"';

  bool Undo(size_t fields, size_t bytes) {
    stored_.resize(fields);
    bytes_.resize(bytes);
    return false;
  }

  void InitParser(unsigned char delimiter) {
    // Every line end is reported, so that an empty line can be a record.
    csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL | CSV_REPALL_NL);
    // libcsv trims blanks around unquoted fields unless told that nothing is a blank.
    csv_set_space_func(&parser_, [](unsigned char) { return 0; });
    csv_set_delim(&parser_, delimiter);
  }
  // A parser like the first, without the buffer of a wide field.
  void FreshParser() {
    csv_free(&parser_);
    InitParser(csv_get_delim(&parser_));
  }

  // Skips the empty lines that are no records.
  void SkipEmptyLines() {
    while (next_ < records_.size() && records_[next_].empty_line &&
           !empty_lines_are_records_) {
      ++next_;
    }
  }

  static void OnField(void* data, size_t length, void* user) {
    CsvReader* reader = static_cast<CsvReader*>(user);
    reader->stored_.push_back(Stored{reader->bytes_.size(), length,
                                     data == nullptr ? Stored::kNull : Stored::kBytes,
                                     nullptr});
    if (data != nullptr) reader->bytes_.append(static_cast<const char*>(data), length);
    reader->after_cr_ = false;
  }
  static void OnRecord(int terminator, void* user) {
    static_cast<CsvReader*>(user)->EndRecord(terminator);
  }
  void EndRecord(int terminator) {
    size_t begin = records_.empty() ? 0 : records_.back().end;
    bool empty = begin == stored_.size();
    bool lf_of_crlf = empty && terminator == '\n' && after_cr_;
    after_cr_ = terminator == '\r';
    if (empty) {
      // libcsv reports every line end: the LF of a CR LF is no line of its own.
      if (lf_of_crlf) return;
      stored_.push_back(Stored{bytes_.size(), 0, Stored::kNull, nullptr});
    }
    records_.push_back(Record{begin, stored_.size(), record_line_, empty});
    // A record after a lone CR starts on the same line.
    record_line_ = file_line_;
  }

  // Drops the records handed out; keeps the fields of a record not yet complete.
  void Compact() {
    size_t kept = records_.empty() ? 0 : records_.back().end;
    size_t base = kept < stored_.size() ? stored_[kept].offset : bytes_.size();
    bytes_.erase(0, base);
    Release(&bytes_);
    stored_.erase(stored_.begin(), stored_.begin() + static_cast<long>(kept));
    for (Stored& stored : stored_) stored.offset -= base;
    records_.clear();
    next_ = 0;
  }

  // Keeps the failure for when the records before it have been handed out.
  void Malformed(bool at_end) {
    std::string what;
    if (csv_error(&parser_) == CSV_ENOMEM || csv_error(&parser_) == CSV_ETOOBIG) {
      what = "a field is too large to be read";
    } else if (at_end) {
      what = "the quote opened on line " + std::to_string(quote_line_) +
             " is never closed; a quote inside a quoted field is doubled";
    } else if (parser_.quoted != 0) {
      what = "on line " + std::to_string(file_line_) +
             ", a quoted field goes on after its closing quote; a quote inside a quoted "
             "field is doubled";
    } else {
      what = "on line " + std::to_string(file_line_) +
             ", a quote inside an unquoted field; a field that holds a quote is quoted, "
             "and its quotes doubled";
    }
    fault_ = what;
    fault_line_ = record_line_;
  }

  char delimiter_;
  uint64_t delimiters_;  // the delimiter in every byte
  bool split_lines_;     // a delimiter that cannot be taken for a quote or a line end
  bool check_lines_;     // split lines are checked whole (PlainLine)
  csv_parser parser_;
  std::string bytes_;
  std::vector<Stored> stored_;
  std::vector<Record> records_;
  size_t next_ = 0;
  int64_t file_line_ = 1;    // the line being parsed
  int64_t record_line_ = 1;  // where the record being parsed starts
  int64_t quote_line_ = 0;   // where the quoted field being parsed starts
  bool after_cr_ = false;
  bool finished_ = false;
  std::string fault_;  // what is wrong with the record after those parsed
  int64_t fault_line_ = 0;
};

class TsvReader : public CountingReader {
 public:
  TsvReader(InputFile* file, const std::string& path, const RecordFormat& format)
      : CountingReader(file, path, format), utf8_(format.utf8) {}

  bool Next(std::vector<Field>* fields, Status* status) override {
    for (;;) {
      const char* start = pending_.data() + position_;
      size_t left = pending_.size() - position_;
      const char* end = start + left;
      // Only the bytes not yet searched: a wide line is searched once. A record
      // ends at CR, LF or CR LF, as in CSV.
      const char* from = start + searched_;
      const char* stop = static_cast<const char*>(
          std::memchr(from, '\n', static_cast<size_t>(end - from)));
      const char* cr = static_cast<const char*>(std::memchr(
          from, '\r', static_cast<size_t>((stop != nullptr ? stop : end) - from)));
      if (cr != nullptr) stop = cr;
      // A CR that ends what was read may be the first half of a CR LF.
      bool ended = stop != nullptr && (*stop == '\n' || stop + 1 < end || finished_);
      size_t length;
      bool line_feed = false;
      if (ended) {
        length = static_cast<size_t>(stop - start);
        line_feed = *stop == '\n' || (stop + 1 < end && stop[1] == '\n');
        position_ += length + (*stop == '\r' && line_feed ? 2 : 1);
      } else if (finished_) {
        if (left == 0) return false;
        length = left;
        position_ += left;
      } else {
        searched_ = static_cast<size_t>((stop != nullptr ? stop : end) - start);
        pending_.erase(0, position_);
        Release(&pending_);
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
      searched_ = 0;
      // Lines are counted by their line feeds: a record after a lone CR starts on
      // the same line, as in CSV.
      int64_t line = file_line_;
      if (line_feed) ++file_line_;
      if (length == 0 && !empty_lines_are_records_) continue;
      Split(start, length, utf8_ && PlainLine(start, length), fields);
      Count(line);
      return true;
    }
  }

 private:
  // The fields of a line, `plain` when the whole line is (PlainLine).
  static void Split(const char* line, size_t length, bool plain,
                    std::vector<Field>* fields) {
    fields->clear();
    const char* end = line + length;
    const char* field = line;
    for (;;) {
      const char* tab = static_cast<const char*>(
          std::memchr(field, '\t', static_cast<size_t>(end - field)));
      const char* stop = tab != nullptr ? tab : end;
      size_t size = static_cast<size_t>(stop - field);
      bool null = size == 2 && field[0] == '\\' && field[1] == 'N';
      fields->push_back(Field{null ? nullptr : field, null ? 0 : size, false, plain});
      if (tab == nullptr) break;
      field = tab + 1;
    }
  }

  bool utf8_;
  std::string pending_;
  size_t position_ = 0;
  size_t searched_ = 0;    // bytes after position_ known to hold no CR or LF
  int64_t file_line_ = 1;  // the line the next record starts on
  bool finished_ = false;
};

}  // namespace

std::string RecordPlace(const std::string& path, int64_t row, int64_t line) {
  std::string place = "PC file " + path + ", ";
  place += row == 0 ? std::string("header") : "row " + std::to_string(row);
  if (line != (row == 0 ? 1 : row)) place += " (line " + std::to_string(line) + ")";
  return place;
}

Status OpenRecordReader(const std::string& path, const RecordFormat& format,
                        std::unique_ptr<RecordReader>* reader) {
  std::unique_ptr<InputFile> file;
  if (SystemError error = InputFile::Open(path, &file); error.failed())
    return ReadFailure(path, error);
  // The reader owns the file from here.
  if (format.format == FileFormat::kTsv) {
    reader->reset(new TsvReader(file.release(), path, format));
  } else {
    reader->reset(new CsvReader(file.release(), path, format));
  }
  return Status();
}

}  // namespace lspx
