// The COM runtime: apartments, in-process server libraries and object creation.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "class_registry.h"
#include "compat.h"

namespace {

// Creates COM objects from shared libraries loaded into this process and decides when those
// libraries may go. A thread enters with CoInitialize, after which CoCreateInstance turns a class
// ID into a library path, a loaded handle, a class factory and finally an object. The counter here
// belongs to one thread, while the apartment count and the library map are shared and guarded by
// libraries_mutex. When the last initialised thread makes its final CoUninitialize, the libraries
// are asked whether they can be unloaded.
thread_local int thread_initialisations = 0;

// Libraries stay loaded while any thread is in an apartment, as on Windows.
std::mutex libraries_mutex;
// Counts threads, not calls: a thread's first CoInitialize raises it and its last CoUninitialize
// lowers it.
int apartments = 0;
std::map<std::string, void*>* libraries = nullptr;

// Each path is opened once and its handle cached, so the single dlclose at unloading balances it.
// A failed dlopen is not recorded, so the next request tries again.
void* LoadServerLibrary(const std::string& path) {
  std::lock_guard<std::mutex> lock(libraries_mutex);
  if (libraries == nullptr) libraries = new std::map<std::string, void*>;
  auto loaded = libraries->find(path);
  if (loaded != libraries->end()) return loaded->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) (*libraries)[path] = handle;
  return handle;
}

// Unloads each library whose DllCanUnloadNow says it holds no objects.
void UnloadServerLibraries() {
  // CoUninitialize holds libraries_mutex throughout this walk; taking it again here would
  // deadlock.
  if (libraries == nullptr) return;
  for (auto it = libraries->begin(); it != libraries->end();) {
    auto can_unload =
        reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(it->second, "DllCanUnloadNow"));
    // A library without the export is closed too. One that refuses stays in the map until the
    // apartment count next falls to zero.
    if (can_unload != nullptr && can_unload() != S_OK) {
      ++it;
      continue;
    }
    dlclose(it->second);
    it = libraries->erase(it);
  }
  if (libraries->empty()) {
    delete libraries;
    libraries = nullptr;
  }
}

}  // namespace

extern "C" {

const IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

HRESULT CoInitialize(LPVOID reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  // A nested call gets S_FALSE, which is a success code and still needs its own CoUninitialize.
  if (thread_initialisations++ > 0) return S_FALSE;
  std::lock_guard<std::mutex> lock(libraries_mutex);
  ++apartments;
  return S_OK;
}

void CoUninitialize() {
  if (thread_initialisations == 0) return;
  if (--thread_initialisations > 0) return;
  std::lock_guard<std::mutex> lock(libraries_mutex);
  if (--apartments == 0) UnloadServerLibraries();
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (thread_initialisations == 0) return CO_E_NOTINITIALIZED;
  // Only in-process servers are registered here.
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string library;
  if (!compat::FindServerLibrary(compat::ClassRegistryPath(), clsid, &library)) {
    return REGDB_E_CLASSNOTREG;
  }
  // The lock is released on return, yet the handle stays valid: this thread's own apartment keeps
  // the count above zero.
  void* handle = LoadServerLibrary(library);
  if (handle == nullptr) return CO_E_DLLNOTFOUND;
  auto get_class_object =
      reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  if (get_class_object == nullptr) return CO_E_ERRORINDLL;
  IClassFactory* factory = nullptr;
  HRESULT hr =
      get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (factory == nullptr) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, riid, object);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

}  // extern "C"
