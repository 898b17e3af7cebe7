// Creating the lspx classes.
#pragma once

#include "component/lspx.h"

// Creates an object of `clsid` and asks it for `iid`, from an in-process server or a
// local one, without aggregation. Stores null in *object on failure; the caller
// releases the object.
HRESULT CreateLspxObject(REFCLSID clsid, REFIID iid, void** object);
