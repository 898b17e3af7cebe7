/*
 * Turns INI text into a map of sections to keys and answers typed lookups on it. Parse lowercases
 * section and key names as it stores them and the lookups lowercase theirs, so both sides must go
 * on using Lower for a match. Integer, Status and Real all read through Text and convert on each
 * call, so a malformed number shows up at lookup, not while loading.
 */
#include "scenario.h"

#include <cstdio>
#include <cstdlib>

namespace scripted {

namespace {

// ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string Unescape(const std::string& text) {
  std::string value;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      value += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 's':
        value += ' ';
        break;
      case '\\':
        value += '\\';
        break;
      default:  // not an escape: kept as written
        value += '\\';
        value += text[i];
    }
  }
  return value;
}

}  // namespace

bool ParseInteger(const std::string& text, int64_t* value) {
  std::string digits = Trim(text);
  if (digits.empty()) return false;
  char* end = nullptr;
  // A bare "0x" is too short for this branch and fails below, where the decimal parse stops at the
  // x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    unsigned long long hex = std::strtoull(digits.c_str() + 2, &end, 16);
    // The step through 32 bits restores the sign: 0x80004005 becomes -2147467259, the same as the
    // decimal form of that status.
    if (*end != '\0' || hex > 0xFFFFFFFFull) return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(hex));
    return true;
  }
  long long decimal = std::strtoll(digits.c_str(), &end, 10);
  if (*end != '\0') return false;
  *value = decimal;
  return true;
}

Scenario Scenario::Parse(const std::string& text) {
  Scenario scenario;
  std::string section;
  size_t start = 0;
  // A byte order mark at the start is not part of the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // For a last line without a newline this passes the end of the text, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') continue;
    if (trimmed[0] == '[') {
      size_t close = trimmed.find(']');
      // A header without its ] is skipped and the section before it stays current.
      if (close != std::string::npos) section = Lower(Trim(trimmed.substr(1, close - 1)));
      continue;
    }
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    std::string key = Lower(Trim(trimmed.substr(0, equals)));
    // Trimmed before unescaping, so that blanks written as \s at either end survive. Only the
    // first = divides the line; later ones belong to the value.
    scenario.sections_[section][key] = Unescape(Trim(trimmed.substr(equals + 1)));
  }
  return scenario;
}

Scenario Scenario::Load(const char* path) {
  if (path == nullptr || *path == '\0') return Scenario();
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return Scenario();
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  std::fclose(file);
  return Parse(text);
}

std::optional<std::string> Scenario::Text(const std::string& section,
                                          const std::string& key) const {
  auto keys = sections_.find(Lower(section));
  if (keys == sections_.end()) return std::nullopt;
  auto value = keys->second.find(Lower(key));
  if (value == keys->second.end()) return std::nullopt;
  return value->second;
}

int64_t Scenario::Integer(const std::string& section, const std::string& key,
                          int64_t absent) const {
  std::optional<std::string> text = Text(section, key);
  if (!text) return absent;
  int64_t value = 0;
  // A key that is present but malformed gives 0, not absent.
  return ParseInteger(*text, &value) ? value : 0;
}

HRESULT Scenario::Status(const std::string& section, const std::string& key) const {
  return static_cast<HRESULT>(Integer(section, key, 0));
}

double Scenario::Real(const std::string& section, const std::string& key) const {
  std::optional<std::string> text = Text(section, key);
  if (!text) return 0.0;
  return std::strtod(text->c_str(), nullptr);
}

int Scenario::CountNumbered(const std::string& section, const std::string& prefix) const {
  auto keys = sections_.find(Lower(section));
  if (keys == sections_.end()) return 0;
  std::string lower_prefix = Lower(prefix);
  int count = 0;
  for (const auto& [key, value] : keys->second) {
    // The length test drops the bare prefix, which would otherwise pass the digit test below with
    // nothing left to check.
    if (key.size() <= lower_prefix.size() ||
        key.compare(0, lower_prefix.size(), lower_prefix) != 0) {
      continue;
    }
    if (key.find_first_not_of("0123456789", lower_prefix.size()) == std::string::npos)
      ++count;
  }
  return count;
}

}  // namespace scripted
