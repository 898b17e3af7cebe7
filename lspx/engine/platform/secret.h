// Secrets held in strings: cleared, every byte the string owns, before they go.
// Through libsodium, which does it on every platform: secret.cc serves them all.
#pragma once

#include <string>

namespace lspx {

// Overwrites all of `secret`'s storage with zeros (in a way the compiler keeps) and
// empties it.
void Forget(std::string* secret);

}  // namespace lspx
