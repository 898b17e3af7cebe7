// Data errors: what a field check or a cell's formatting finds wrong with one value.
// A warning's value was adjusted and transferred; an error's row was left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lspx {

enum class DataErrorKind {
  kWarningTruncation,      // blanks past the column's length cut
  kWarningRounding,        // digits past the column's scale rounded away
  kWarningMissingData,     // fewer fields than columns: NULL where it is allowed
  kWarningUntranslatable,  // a character or value written in another form
  kErrorTruncation,        // too long, or more fields than columns
  kErrorRounding,          // a number the column cannot hold
  kErrorMissingData,       // no value for a NOT NULL column
  kErrorUntranslatable,    // not a value of the column's type, or of the format
};

// What a check finds: nothing (the value goes as it is), or one data error. Used
// as a std::optional<DataErrorKind> is, but one byte: GCC builds an optional that
// is returned by value a byte at a time and reads it back whole, a stall in each
// of the checks a download makes of every cell.
class DataCheck {
 public:
  constexpr DataCheck() = default;
  constexpr DataCheck(std::nullopt_t) {}
  constexpr DataCheck(DataErrorKind kind) : code_(static_cast<uint8_t>(kind)) {}
  constexpr explicit operator bool() const { return code_ != kNone; }
  constexpr bool has_value() const { return code_ != kNone; }
  constexpr DataErrorKind operator*() const { return static_cast<DataErrorKind>(code_); }
  friend constexpr bool operator==(DataCheck a, DataCheck b) {
    return a.code_ == b.code_;
  }

 private:
  static constexpr uint8_t kNone = 0xFF;
  uint8_t code_ = kNone;
};

inline bool IsWarning(DataErrorKind kind) {
  return kind <= DataErrorKind::kWarningUntranslatable;
}

// The warning of the same kind as `kind`: what a download reports for a value it
// wrote exactly and that an upload of the file would find `kind` for.
inline DataErrorKind AsWarning(DataErrorKind kind) {
  switch (kind) {
    case DataErrorKind::kErrorTruncation:
      return DataErrorKind::kWarningTruncation;
    case DataErrorKind::kErrorRounding:
      return DataErrorKind::kWarningRounding;
    case DataErrorKind::kErrorMissingData:
      return DataErrorKind::kWarningMissingData;
    case DataErrorKind::kErrorUntranslatable:
      return DataErrorKind::kWarningUntranslatable;
    default:
      return kind;
  }
}

struct DataError {
  DataErrorKind kind;
  int32_t row;     // data row of the PC file or of the result, from 1
  int32_t column;  // field or column, from 1
};

// How a message counts data errors: "1 data error or warning", "2 data errors or
// warnings".
inline std::string DataErrorCount(size_t count) {
  return std::to_string(count) +
         (count == 1 ? " data error or warning" : " data errors or warnings");
}

}  // namespace lspx
