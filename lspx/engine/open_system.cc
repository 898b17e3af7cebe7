// The kinds of system a request can name, by its [System] Type.
#include "engine/core/system.h"
#include "engine/postgresql/library.h"
#include "engine/postgresql/system.h"
#include "engine/sqlite/system.h"

namespace lspx {

// The type is compared exactly, so another spelling or an empty type ends in the failure below.
Status OpenSystem(const Request& request, std::unique_ptr<System>* system) {
  if (request.system_type == "sqlite") return OpenSqliteSystem(request, system);
  if (request.system_type == "postgresql") {
    // OpenPgSystem is reached only once libpq has loaded; an sqlite request returns earlier and
    // does not need the library.
    Status status = LoadLibpq();
    if (!status.ok()) return status;
    return OpenPgSystem(request, system);
  }
  // A new kind of system needs its name added to this list too.
  return Status::Failure(FailureKind::kRequestFile,
                         RequestPlace(request, request.system_line) +
                             "[System] Type is \"" +
                             ShownRequestText(request.system_type) +
                             "\"; the kinds of system are: sqlite and postgresql.");
}

}  // namespace lspx
