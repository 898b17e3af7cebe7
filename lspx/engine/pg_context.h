// What the server's CONTEXT of a refusal says about where it was refused.
#pragma once

#include <cstdint>
#include <string>

namespace lspx {

// The line of the COPY into `relation` (its pg_class.relname) that `context`, a
// refusal's CONTEXT field, names; 0 when it names none. Null is no context.
int64_t PgCopyLine(const char* context, const std::string& relation);

}  // namespace lspx
