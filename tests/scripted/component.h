// The scripted component's shared pieces: its scenario and its call log. Its objects
// are those of the server kit (comserver/), each logged when freed.
#pragma once

#include <string>

#include "component/lspx.h"
#include "comserver/object.h"
#include "comserver/text.h"
#include "scenario.h"

namespace scripted {

// The scenario, read on first use from the file named by LSPX_SCENARIO.
const Scenario& CurrentScenario();

// Appends one line to the call log named by the scenario's [Log] Path, if any.
void LogCall(const std::string& line);

// `"text"` as received (UTF-8), or `null` for a null string.
std::string Quoted(BSTR text);

using comserver::NewAutomationString;
using comserver::Utf8FromAutomation;

// Writes "live objects: N" to the call log, once.
void LogLiveObjects();

// Reads a value as the scenario says: a negative status is returned without writing.
template <typename Value>
HRESULT ScriptedRead(const char* call, HRESULT status, Value value, Value* out) {
  LogCall(call);
  if (out == nullptr) return E_POINTER;
  if (FAILED(status)) return status;
  *out = value;
  return status;
}

// The classes, each created with one reference for the caller.
DatabaseTransfer* NewDatabaseTransfer();
ProductInfo* NewProductInfo();
lspxErrors* NewErrors();
DatabaseTransferResults* NewResults();

}  // namespace scripted
