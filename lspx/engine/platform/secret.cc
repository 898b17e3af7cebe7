/*
 * Wipes a string's whole capacity, as old bytes can lie past its size.
 */
#include "engine/platform/secret.h"

#include <sodium.h>

namespace lspx {

void Forget(std::string* secret) {
  if (secret->capacity() > 0) sodium_memzero(secret->data(), secret->capacity());
  secret->clear();
}

}  // namespace lspx
