// The in-process server: the class objects of the two classes and the library's
// exported entries. Every creation is logged, and may fail as the scenario says.
#include "component.h"
#include "comserver/class_factory.h"

namespace scripted {

namespace {

HRESULT Create(const char* name, IUnknown* outer, IUnknown* (*make)(),
               IUnknown** created) {
  LogCall(std::string("CreateInstance ") + name);
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  HRESULT status = CurrentScenario().Status(name, "Create");
  if (FAILED(status)) return status;
  *created = make();
  return status;
}

comserver::ClassFactory transfer_factory([](IUnknown* outer, IUnknown** created) {
  return Create(
      "DatabaseTransfer", outer,
      [] { return static_cast<IUnknown*>(NewDatabaseTransfer()); }, created);
});
comserver::ClassFactory product_info_factory([](IUnknown* outer, IUnknown** created) {
  return Create(
      "ProductInfo", outer, [] { return static_cast<IUnknown*>(NewProductInfo()); },
      created);
});

const comserver::ServedClass kClasses[] = {
    {&CLSID_DatabaseTransfer, &transfer_factory},
    {&CLSID_ProductInfo, &product_info_factory},
};

void LogFinalRelease(const char* name) {
  LogCall(std::string("Release ") + name + " final");
}

// Written when the library is unloaded, or at process exit at the latest.
struct LiveObjectsAtUnload {
  ~LiveObjectsAtUnload() { LogLiveObjects(); }
} live_objects_at_unload;

}  // namespace

}  // namespace scripted

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  // The scenario is read once, when the first class object is handed out.
  scripted::CurrentScenario();
  comserver::on_final_release = scripted::LogFinalRelease;
  return comserver::GetClassObject(scripted::kClasses, 2, clsid, riid, object);
}

STDAPI DllCanUnloadNow() { return comserver::CanUnloadNow(); }
