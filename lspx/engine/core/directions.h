// The two directions of a transfer, for a request read and a system signed on to:
// the core's entry points, which the transfer calls once it has both.
#pragma once

#include <cstddef>

#include "engine/base/status.h"
#include "engine/core/outcome.h"
#include "engine/core/request.h"
#include "engine/core/system.h"

namespace lspx {

// How an upload's reader hands rows to its writer: in batches of at most `rows` rows
// and `bytes` bytes of values, but for a row larger than that, which goes alone.
// Four batches go round, so memory follows the widest row, not the file.
struct UploadBatches {
  size_t rows = 512;
  size_t bytes = 4 << 20;
};

// The two directions, for a request read and a system signed on to. Each adds to
// *outcome what it found: the data errors, the rows kept, an upload's warnings of a
// table that took other than the rows written. After a failure nothing was kept,
// and *outcome holds the data errors found before it; its counts mean nothing.
Status Download(const Request& request, System* system, Outcome* outcome);
Status Upload(const Request& request, System* system, Outcome* outcome,
              const UploadBatches& batches = UploadBatches());

}  // namespace lspx
