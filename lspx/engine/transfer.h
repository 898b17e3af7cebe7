// One transfer: read the request file, sign on to its system, move the rows, and
// say how it went.
#pragma once

#include <string>

#include "engine/core/outcome.h"

namespace lspx {

// Carries out the request at `request_path` for `profile` signed on with
// `password`: the outcome has no failure when the rows were moved (its data errors
// say whether a value was adjusted or a row left out), or the failure and why.
Outcome CarryOutTransfer(const std::string& request_path, const std::string& profile,
                         const std::string& password);

}  // namespace lspx
