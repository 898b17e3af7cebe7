// What the server's words of a refusal say, read without libpq.
#pragma once

#include <cstdint>
#include <string>

namespace lspx {

// The line of the COPY into `relation` (its pg_class.relname) that `context`, a
// refusal's CONTEXT field, names; 0 when it names none. Null is no context.
int64_t PgCopyLine(const char* context, const std::string& relation);

// libpq's composed message (PQerrorMessage) without what it adds to the server's
// own words: the severity before them, and the statement's text with a caret
// under the place of the fault, or the statement, context and hint lines after
// them. A message of libpq's own stays as it is.
std::string PgMessageAlone(const char* message);

}  // namespace lspx
