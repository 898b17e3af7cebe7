#include "engine/pcfile/record_writer.h"

#include <cstdint>
#include <cstring>

#include "engine/base/data_error.h"

namespace lspx {

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether any of the eight bytes of `word` is one of `bytes`: exact, as a byte
// equal to one becomes zero, and the test finds whether any byte is zero.
template <typename... Bytes>
bool HasAnyOf(uint64_t word, Bytes... bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  auto zero = [&](unsigned char byte) {
    uint64_t x = word ^ (kOnes * byte);
    return (x - kOnes) & ~x & kHighs;
  };
  return ((zero(static_cast<unsigned char>(bytes)) | ...)) != 0;
}

// Where the first of `bytes` may be in text[at, length): `at` moved on past every
// eight bytes that hold none of them. Runs of ordinary text are passed so.
template <typename... Bytes>
size_t SkipWordsWithout(const char* text, size_t at, size_t length, Bytes... bytes) {
  while (length - at >= 8) {
    uint64_t word;
    std::memcpy(&word, text + at, 8);
    if (HasAnyOf(word, bytes...)) break;
    at += 8;
  }
  return at;
}

// Shared by the delimited formats: a separator before every field but the first.
class DelimitedWriter : public RecordWriter {
 public:
  DelimitedWriter(RowBuffer* out, char separator)
      : RecordWriter(out), separator_(separator) {}

  std::vector<DataCheck> Header(const std::vector<std::string>& names) override {
    std::vector<DataCheck> found;
    BeginRow();
    for (const std::string& name : names) found.push_back(Text(name.data(), name.size()));
    EndRow();
    return found;
  }
  void BeginRow() override {
    out_->Mark();
    first_ = true;
  }
  void Null() override { Separate(); }
  void Number(const char* text, size_t length) override {
    Separate();
    out_->Append(text, length);
  }
  void EndRow() override { out_->Append("\r\n", 2); }
  void DiscardRow() override { out_->Rewind(); }
  void Finish() override {}

 protected:
  void Separate() {
    if (!first_) out_->Append(separator_);
    first_ = false;
  }

 private:
  char separator_;
  bool first_ = true;
};

// The bytes that make a CSV field need quotes: its delimiter, a quote, a line break.
struct QuotedBytes {
  bool table[256] = {};
  explicit QuotedBytes(char delimiter) {
    for (char c : {delimiter, '"', '\n', '\r'})
      table[static_cast<unsigned char>(c)] = true;
  }
  bool operator[](unsigned char c) const { return table[c]; }
};

class CsvWriter : public DelimitedWriter {
 public:
  CsvWriter(RowBuffer* out, char delimiter)
      : DelimitedWriter(out, delimiter),
        delimiter_(delimiter),
        in_numbers_(IsAsciiAlnum(delimiter) || delimiter == '.' || delimiter == '-' ||
                    delimiter == '+'),
        quoted_(delimiter) {}

  // A delimiter may be a character of numbers too (a digit, '.', '-', 'e', a hex
  // digit of a blob): such a number is quoted, or it would read back as two fields.
  // Numbers hold no other characters, so only such a delimiter is looked for.
  void Number(const char* text, size_t length) override {
    if (!in_numbers_ || std::memchr(text, delimiter_, length) == nullptr) {
      DelimitedWriter::Number(text, length);
      return;
    }
    Separate();
    out_->Append('"');
    out_->Append(text, length);
    out_->Append('"');
  }

  DataCheck Text(const char* text, size_t length) override {
    Separate();
    // Blanks at either end are quoted too, for readers that trim unquoted fields.
    bool quote = length == 0 || text[0] == ' ' || text[length - 1] == ' ';
    size_t i =
        quote ? length : SkipWordsWithout(text, 0, length, delimiter_, '"', '\n', '\r');
    for (; i < length && !quote; ++i)
      quote = quoted_[static_cast<unsigned char>(text[i])];
    if (!quote) {
      out_->Append(text, length);
      return std::nullopt;
    }
    if (length <= kShort) {
      // Short text, the usual, is quoted here and appended once: cheaper than an
      // append for each quote.
      char quoted[2 * kShort + 2];
      char* q = quoted;
      *q++ = '"';
      for (const char* end = text + length;;) {
        const char* found = static_cast<const char*>(
            std::memchr(text, '"', static_cast<size_t>(end - text)));
        const char* stop = found != nullptr ? found + 1 : end;
        std::memcpy(q, text, static_cast<size_t>(stop - text));
        q += stop - text;
        if (found == nullptr) break;
        *q++ = '"';
        text = stop;
      }
      *q++ = '"';
      out_->Append(quoted, static_cast<size_t>(q - quoted));
      return std::nullopt;
    }
    out_->Append('"');
    const char* end = text + length;
    while (text < end) {
      const char* q = static_cast<const char*>(
          std::memchr(text, '"', static_cast<size_t>(end - text)));
      const char* stop = q != nullptr ? q + 1 : end;
      out_->Append(text, static_cast<size_t>(stop - text));
      if (q != nullptr) out_->Append('"');
      text = stop;
    }
    out_->Append('"');
    return std::nullopt;
  }

 private:
  static constexpr size_t kShort = 256;  // bytes of text quoted on the stack
  char delimiter_;
  bool in_numbers_;  // whether numbers may hold the delimiter
  QuotedBytes quoted_;
};

class TsvWriter : public DelimitedWriter {
 public:
  explicit TsvWriter(RowBuffer* out) : DelimitedWriter(out, '\t') {}

  void Null() override {
    Separate();
    out_->Append("\\N", 2);
  }
  DataCheck Text(const char* text, size_t length) override {
    Separate();
    // "\N" would read back as NULL: such text has no place in the format.
    if (length == 2 && text[0] == '\\' && text[1] == 'N')
      return DataErrorKind::kErrorUntranslatable;
    // Runs of ordinary bytes go out whole.
    DataCheck kind;
    size_t run = 0;
    size_t i = 0;
    for (; i < length; ++i) {
      // Eight bytes at a time while none is below 14 (tab, LF and CR are 9, 10, 13).
      while (length - i >= 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        if (((word - 0x0E0E0E0E0E0E0E0Eull) & ~word & 0x8080808080808080ull) != 0) break;
        i += 8;
      }
      if (i == length) break;
      char c = text[i];
      if (c != '\t' && c != '\n' && c != '\r') continue;
      // A tab or line break would end the field: it becomes a blank.
      out_->Append(text + run, i - run);
      out_->Append(' ');
      run = i + 1;
      kind = DataErrorKind::kWarningUntranslatable;
    }
    out_->Append(text + run, length - run);
    return kind;
  }
};

// The entity of a character that HTML text escapes, or null. A CR is one too: a
// browser reads CR LF in text as LF alone, and the value would lose its CR.
const char* Entity(char c) {
  switch (c) {
    case '\r':
      return "&#13;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return nullptr;
  }
}

class HtmlWriter : public RecordWriter {
 public:
  HtmlWriter(RowBuffer* out, const std::string& title, const std::string& charset)
      : RecordWriter(out) {
    out_->Append("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"");
    Escaped(charset.data(), charset.size());
    out_->Append("\">\n<title>");
    out_->Append(title.data(), title.size());
    out_->Append("</title>\n</head>\n<body>\n<table>\n");
  }

  std::vector<DataCheck> Header(const std::vector<std::string>& names) override {
    out_->Append("<tr>");
    for (const std::string& name : names) {
      out_->Append("<th>");
      Escaped(name.data(), name.size());
      out_->Append("</th>");
    }
    out_->Append("</tr>\n");
    return std::vector<DataCheck>(names.size());
  }
  void BeginRow() override {
    out_->Mark();
    out_->Append("<tr>");
  }
  void Null() override { out_->Append("<td class=\"null\"></td>"); }
  void Number(const char* text, size_t length) override {
    out_->Append("<td>");
    out_->Append(text, length);
    out_->Append("</td>");
  }
  DataCheck Text(const char* text, size_t length) override {
    out_->Append("<td>");
    Escaped(text, length);
    out_->Append("</td>");
    return std::nullopt;
  }
  void EndRow() override { out_->Append("</tr>\n"); }
  void DiscardRow() override { out_->Rewind(); }
  void Finish() override { out_->Append("</table>\n</body>\n</html>\n"); }

 private:
  void Escaped(const char* text, size_t length) {
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
      i = SkipWordsWithout(text, i, length, '&', '<', '>', '"', '\r');
      if (i == length) break;
      const char* entity = Entity(text[i]);
      if (entity == nullptr) continue;
      out_->Append(text + run, i - run);
      out_->Append(entity, std::strlen(entity));
      run = i + 1;
    }
    out_->Append(text + run, length - run);
  }
};

}  // namespace

std::string HtmlText(const std::string& text, Charset* charset) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string html, held;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    bool valid = i + size <= text.size() && IsValidUtf8(text.data() + i, size);
    uint32_t code = 0xFFFD;  // for a byte that is no character
    if (valid) {
      code = size == 1 ? lead : lead & (0x7Fu >> size);
      for (size_t k = 1; k < size; ++k) code = (code << 6) | (text[i + k] & 0x3Fu);
    } else {
      size = 1;
    }
    held.clear();
    if (const char* entity = Entity(text[i])) {
      html += entity;
    } else if (valid && charset->FromUtf8(text.data() + i, size, &held)) {
      html += held;
    } else {
      html += "&#x";
      std::string digits;
      for (uint32_t rest = code; rest != 0 || digits.empty(); rest >>= 4)
        digits.insert(digits.begin(), kHex[rest & 15]);
      html += digits + ";";
    }
    i += size;
  }
  return html;
}

std::unique_ptr<RecordWriter> NewRecordWriter(FileFormat format, RowBuffer* out,
                                              const std::string& title,
                                              const std::string& charset,
                                              char delimiter) {
  switch (format) {
    case FileFormat::kTsv:
      return std::make_unique<TsvWriter>(out);
    case FileFormat::kHtml:
      return std::make_unique<HtmlWriter>(out, title, charset);
    default:
      return std::make_unique<CsvWriter>(out, delimiter);
  }
}

}  // namespace lspx
