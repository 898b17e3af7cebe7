// One transfer: read the request file, sign on to its system, move the rows, and
// say how it went.
#pragma once

#include <string>

#include "outcome.h"
#include "request.h"
#include "system.h"

namespace lspx {

// Carries out the request at `request_path` for `profile` signed on with
// `password`: the outcome has no failure when the rows were moved (its data errors
// say whether a value was adjusted or a row left out), or the failure and why.
Outcome CarryOutTransfer(const std::string& request_path, const std::string& profile,
                         const std::string& password);

// How an upload's reader hands rows to its writer: in batches of at most `rows` rows
// and `bytes` bytes of values, but for a row larger than that, which goes alone.
// Four batches go round, so memory follows the widest row, not the file.
struct UploadBatches {
  size_t rows = 512;
  size_t bytes = 4 << 20;
};

// How a message counts data errors: "1 data error or warning", "2 data errors or
// warnings".
std::string DataErrorCount(size_t count);

// The two directions, for a request read and a system signed on to.
Status Download(const Request& request, System* system, Outcome* outcome);
Status Upload(const Request& request, System* system, Outcome* outcome,
              const UploadBatches& batches = UploadBatches());

}  // namespace lspx
