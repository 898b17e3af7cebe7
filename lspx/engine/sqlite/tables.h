// The tables a SQLite system keeps of its own beside the data: the profiles with
// their password hashes, and the grants of each profile. No transfer reads or
// writes them; lspx-admin keeps them.
#pragma once

namespace lspx {

constexpr char kProfileTable[] = "lspx_profiles";
constexpr char kGrantTable[] = "lspx_grants";

}  // namespace lspx
