#include "engine/postgresql/ranges.h"

namespace lspx {

std::vector<std::string> PgRangeStatements(const std::string& select,
                                           const std::string& key, int64_t low,
                                           int64_t high, size_t count) {
  // Every key from low to high, split evenly; the first range and the last are
  // open at their outer ends, so that together they hold every row.
  unsigned __int128 keys = static_cast<unsigned __int128>(static_cast<uint64_t>(high) -
                                                          static_cast<uint64_t>(low)) +
                           1;
  if (high < low) keys = 1;
  size_t ranges = count < 1 ? 1 : count;
  if (keys < ranges) ranges = static_cast<size_t>(keys);
  std::vector<std::string> bounds;
  for (size_t i = 1; i < ranges; ++i) {
    unsigned __int128 offset = keys * i / ranges;
    bounds.push_back(std::to_string(static_cast<int64_t>(static_cast<uint64_t>(low) +
                                                         static_cast<uint64_t>(offset))));
  }
  std::vector<std::string> statements;
  for (size_t i = 0; i < ranges; ++i) {
    std::string where;
    // The server's own operators, whatever the search path holds.
    if (i > 0) where = key + " OPERATOR(pg_catalog.>=) " + bounds[i - 1];
    if (i + 1 < ranges) {
      where +=
          (where.empty() ? "" : " AND ") + key + " OPERATOR(pg_catalog.<) " + bounds[i];
    }
    statements.push_back("COPY (" + select + (where.empty() ? "" : " WHERE " + where) +
                         " ORDER BY " + key + ") TO STDOUT");
  }
  return statements;
}

}  // namespace lspx
