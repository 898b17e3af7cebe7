// One transfer: read the request file, sign on to its system, move the rows, and
// say how it went.
#pragma once

#include <string>

#include "outcome.h"
#include "request.h"
#include "system.h"

namespace lspx {

// Runs the request at `request_path` for `profile` signed on with `password`. The
// outcome's status is S_OK, S_FALSE when a value was adjusted or a row left out,
// or the failure.
Outcome RunTransfer(const std::string& request_path, const std::string& profile,
                    const std::string& password);

// The two directions, for a request read and a system signed on to.
Status Download(const Request& request, System* system, Outcome* outcome);
Status Upload(const Request& request, System* system, Outcome* outcome);

}  // namespace lspx
