// The outcome of an engine step: success, or a failure of one kind with the message
// a person can act on. The COM side turns the kind into the interface's status.
#pragma once

#include <string>
#include <utility>

namespace lspx {

enum class FailureKind {
  kRequestFile,    // the request file cannot be read or says something wrong
  kSystem,         // the system cannot be opened, read or written
  kPcFile,         // the PC file cannot be read or written
  kDataErrors,     // the request asks that any data error fail the transfer
  kNotPermitted,   // the profile may not do what the request asks
  kSignOnRefused,  // the profile or its password is not valid
};

class Status {
 public:
  Status() = default;  // success
  static Status Failure(FailureKind kind, std::string message) {
    return Status(kind, std::move(message));
  }
  bool ok() const { return !failed_; }
  // The failure's kind; meaningful only when !ok().
  FailureKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Status(FailureKind kind, std::string message)
      : failed_(true), kind_(kind), message_(std::move(message)) {}
  bool failed_ = false;
  FailureKind kind_ = FailureKind::kSystem;
  std::string message_;
};

}  // namespace lspx
