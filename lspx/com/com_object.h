// What the library's objects share beyond the server kit's base (comserver/):
// the reads that fill an out-parameter.
#pragma once

#include "component/lspx.h"
#include "comserver/object.h"
#include "comserver/text.h"

namespace lspx {

using comserver::NewAutomationString;
using comserver::Utf8FromAutomation;

// Reads into an out-parameter, as every property read does.
template <typename Value>
HRESULT ReadInto(Value value, Value* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace lspx
