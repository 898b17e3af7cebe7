#include "common/secret.h"

#include <cstring>

void ClearArgument(char* argument) {
  if (argument == nullptr) return;
  SecureZeroMemory(argument, std::strlen(argument));
}

void ClearAutomationString(BSTR text) {
  if (text == nullptr) return;
  SecureZeroMemory(text, SysStringByteLen(text));
}

void FreeSecretString(BSTR text) {
  ClearAutomationString(text);
  SysFreeString(text);
}
