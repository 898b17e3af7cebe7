/*
 * Wraps CoCreateInstance so that the caller's pointer is null before the call and after a failure.
 */
#include "component/lspx_create.h"

HRESULT CreateLspxObject(REFCLSID clsid, REFIID iid, void** object) {
  *object = nullptr;
  HRESULT hr = CoCreateInstance(
      clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
      iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}
