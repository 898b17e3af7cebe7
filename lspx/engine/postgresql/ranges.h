// The ranges of a table's single integer key that several connections read: the
// COPY statement of each, in key order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lspx {

// The COPY statements of `count` ranges (fewer when the keys from `low` to `high`
// are fewer) that together hold every row of `select`, a SELECT of the table's
// columns without WHERE or ORDER BY, in order of `key` (quoted).
std::vector<std::string> PgRangeStatements(const std::string& select,
                                           const std::string& key, int64_t low,
                                           int64_t high, size_t count);

}  // namespace lspx
