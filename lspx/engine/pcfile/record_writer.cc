#include "engine/pcfile/record_writer.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/base/data_error.h"
#include "engine/pcfile/word_bytes.h"

namespace lspx {

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The bytes of `word` below 14, the control bytes that tab, LF and CR are among.
uint64_t Below14(uint64_t word) {
  return (word - kEveryByteOne * 14) & ~word & kEveryByteHigh;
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

class CsvWriter : public DelimitedWriter {
 public:
  CsvWriter(RowBuffer* out, char delimiter)
      : DelimitedWriter(out, delimiter),
        delimiter_(delimiter),
        in_numbers_(IsAsciiAlnum(delimiter) || delimiter == '.' || delimiter == '-' ||
                    delimiter == '+'),
        marks_{delimiter},
        is_quoted_{delimiter} {}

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
    // A field is quoted when it holds the delimiter, a quote or a line break.
    size_t first = FindFirst(text, 0, length, marks_, is_quoted_);
    bool quote =
        length == 0 || text[0] == ' ' || text[length - 1] == ' ' || first != length;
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
      for (const char *at = text, *end = text + length;;) {
        const char* found =
            static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(end - at)));
        const char* stop = found != nullptr ? found + 1 : end;
        std::memcpy(q, at, static_cast<size_t>(stop - at));
        q += stop - at;
        if (found == nullptr) break;
        *q++ = '"';
        at = stop;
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
  // The bytes that make a field need quotes: the delimiter, a quote, a line break.
  struct {
    char delimiter;
    uint64_t operator()(uint64_t word) const {
      return EqualBytes(word, static_cast<unsigned char>(delimiter)) |
             EqualBytes(word, '"') | Below14(word);
    }
  } marks_;
  struct {
    char delimiter;
    bool operator()(char c) const {
      return c == delimiter || c == '"' || c == '\n' || c == '\r';
    }
  } is_quoted_;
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
    auto is_break = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    for (size_t i = 0; (i = FindFirst(text, i, length, Below14, is_break)) < length;
         ++i) {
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

// The entity of a character that HTML text escapes, or empty. A CR is one too: a
// browser reads CR LF in text as LF alone, and the value would lose its CR.
std::string_view Entity(char c) {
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
      return {};
  }
}

// The bytes HTML text escapes: '"' and '&' are the bytes that OR 4 makes 0x26, '<'
// and '>' those that OR 2 makes 0x3E; a CR is one of the bytes below 14.
uint64_t EscapedMarks(uint64_t word) {
  return EqualBytes(word | kEveryByteOne * 4, 0x26) |
         EqualBytes(word | kEveryByteOne * 2, 0x3E) | Below14(word);
}
bool IsEscaped(char c) { return !Entity(c).empty(); }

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
    for (size_t i = 0; (i = FindFirst(text, i, length, EscapedMarks, IsEscaped)) < length;
         ++i) {
      std::string_view entity = Entity(text[i]);
      out_->Append(text + run, i - run);
      out_->Append(entity.data(), entity.size());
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
    if (std::string_view entity = Entity(text[i]); !entity.empty()) {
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
