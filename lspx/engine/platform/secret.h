// Secrets held in strings: cleared, every byte the string owns, before they go.
#pragma once

#include <string>

namespace lspx {

// Overwrites all of `secret`'s storage with zeros (in a way the compiler keeps) and
// empties it.
void Forget(std::string* secret);

}  // namespace lspx
