// The class objects of an in-process server and its exported entries' work:
// DllGetClassObject finds a class's factory, DllCanUnloadNow asks whether any object
// or lock is left. Each server lists its classes and keeps its own two entries, which
// call these.
#pragma once

#include "common/platform.h"

namespace comserver {

// Makes one object of a class for CreateInstance. Stores a new reference (one for
// the caller) in *created and returns a success status, which CreateInstance passes
// on; or returns a failure status and stores nothing. `outer` is the aggregating
// object CreateInstance was given (null when none).
typedef HRESULT (*MakeObject)(IUnknown* outer, IUnknown** created);

// A class object: lives as long as the server and is not counted among its objects.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(MakeObject make) : make_(make) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Null in *object unless the object is made and answers to `riid`.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                           void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  MakeObject make_;
};

struct ServedClass {
  const CLSID* clsid;
  ClassFactory* factory;
};

// DllGetClassObject's work over the server's `count` classes: the factory of `clsid`
// as `riid` in *object, or null and CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetClassObject(const ServedClass* classes, size_t count, REFCLSID clsid,
                       REFIID riid, void** object);

// DllCanUnloadNow's answer: S_OK when no object is referenced and no lock is held.
HRESULT CanUnloadNow();

}  // namespace comserver
