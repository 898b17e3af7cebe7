// The tables a SQLite system keeps of its own beside the data: the profiles with
// their password hashes, and the grants of each profile. No transfer reads or
// writes them; lspx-admin keeps them.
#pragma once

namespace lspx {

constexpr char kProfileTable[] = "lspx_profiles";
constexpr char kGrantTable[] = "lspx_grants";

// How long a transfer or lspx-admin waits for another process that holds the system
// locked, before it gives up and says so.
constexpr int kLockWaitMilliseconds = 5000;

}  // namespace lspx
