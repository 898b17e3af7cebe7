// One transfer: read the request file, sign on to its system, move the rows, and
// say how it went.
#pragma once

#include <string>

#include "engine/core/outcome.h"
#include "engine/core/request.h"
#include "engine/core/system.h"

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

// The two directions, for a request read and a system signed on to.
Status Download(const Request& request, System* system, Outcome* outcome);
Status Upload(const Request& request, System* system, Outcome* outcome,
              const UploadBatches& batches = UploadBatches());

}  // namespace lspx
