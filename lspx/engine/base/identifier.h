// SQL identifiers, as both kinds of system quote them.
#pragma once

#include <string>

namespace lspx {

// The SQL text of `name` as a quoted identifier: in double quotes, each double
// quote doubled, so that no name can be anything but a name.
std::string QuoteIdentifier(const std::string& name);

}  // namespace lspx
