// Changes to a system's own tables (its profiles and grants) made whole or not at
// all, so that what a change reads first still holds when it writes.
#pragma once

#include <functional>

#include "engine/base/status.h"

struct sqlite3;

namespace lspx {

// Runs `change` in one transaction that holds the write lock from its start, and
// commits what it did only when it succeeds; otherwise rolls it back and returns
// its failure (or the failure to begin or commit, a kSystem one).
Status InOneTransaction(sqlite3* db, const std::function<Status()>& change);

}  // namespace lspx
