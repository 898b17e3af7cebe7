// The outcome of an engine step: success, or a failure status with the message a
// person can act on.
#pragma once

#include <string>
#include <utility>

#include "compat.h"

namespace lspx {

// Failure statuses of the library's own (FACILITY_ITF), besides E_ACCESSDENIED for
// a refused sign-on.
constexpr HRESULT LSPX_E_REQUEST = static_cast<HRESULT>(0x80040301u);    // request file
constexpr HRESULT LSPX_E_SYSTEM = static_cast<HRESULT>(0x80040302u);     // the system
constexpr HRESULT LSPX_E_PCFILE = static_cast<HRESULT>(0x80040303u);     // the PC file
constexpr HRESULT LSPX_E_DATAERROR = static_cast<HRESULT>(0x80040304u);  // data errors
constexpr HRESULT LSPX_E_NOTALLOWED = static_cast<HRESULT>(0x80040305u); // not permitted

class Status {
 public:
  Status() = default;
  static Status Failure(HRESULT code, std::string message) {
    return Status(code, std::move(message));
  }
  bool ok() const { return code_ == S_OK; }
  HRESULT code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(HRESULT code, std::string message) : code_(code), message_(std::move(message)) {}
  HRESULT code_ = S_OK;
  std::string message_;
};

}  // namespace lspx
