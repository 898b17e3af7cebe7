// regsvr32's entries: both classes, served by this component.
#include "comserver/registration.h"

#include "component.h"

namespace {

const CLSID* const kClasses[] = {&CLSID_DatabaseTransfer, &CLSID_ProductInfo};

}  // namespace

STDAPI DllRegisterServer() { return comserver::RegisterClasses(kClasses, 2); }

STDAPI DllUnregisterServer() { return comserver::UnregisterClasses(kClasses, 2); }
