// Clearing memory that held a secret.
#include <string.h>

#include "compat.h"

extern "C" {

PVOID SecureZeroMemory(PVOID memory, SIZE_T length) {
  // explicit_bzero is glibc's store that optimisation keeps.
  if (memory != nullptr) explicit_bzero(memory, length);
  return memory;
}

}  // extern "C"
