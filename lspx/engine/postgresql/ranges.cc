#include "engine/postgresql/ranges.h"

#include <algorithm>
#include <cstring>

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

namespace lspx {

// Other roles' sessions show no backend type to a role without privileges: every
// session with a role counts, background workers of a query too (more than are
// in use, never fewer).
const char kPgSlotsStatement[] =
    "SELECT pg_catalog.current_setting('max_connections'), "
    "pg_catalog.current_setting('superuser_reserved_connections'), "
    "pg_catalog.current_setting('reserved_connections', true), "
    "(SELECT pg_catalog.count(*) FROM pg_catalog.pg_stat_activity "
    "WHERE usesysid IS NOT NULL)";

// The key is "TRNBATCH" in ASCII, read as a big-endian number.
const char kPgAdmitStatement[] =
    "SELECT pg_catalog.pg_advisory_lock(6076004893747069768)";
const char kPgAdmittedStatement[] =
    "SELECT pg_catalog.pg_advisory_unlock(6076004893747069768)";

size_t PgReadersWithRoom(const PgSlots& slots, size_t wanted) {
  int64_t margin = std::max<int64_t>(4, slots.most / 5);
  int64_t room = slots.most - slots.reserved - slots.in_use - margin;
  if (room < 2) return 0;
  return std::min(wanted, static_cast<size_t>(room));
}

size_t PgRangeReaders(size_t cores) {
  // The server's process shares the cores: on one or two, more connections only
  // add their server processes and the cost of handing blocks between threads.
  if (cores < 3) return 0;
  return std::clamp<size_t>(cores / 4, 2, 4);
}

bool PgHostOnThisMachine(const char* host) {
  if (host == nullptr) return false;
  // libpq gives the default socket directory for an empty host.
  if (host[0] == '\0' || host[0] == '/' || host[0] == '@') return true;
  if (std::strcmp(host, "localhost") == 0 || std::strcmp(host, "::1") == 0) return true;
  return std::strncmp(host, "127.", 4) == 0;
}

}  // namespace lspx
