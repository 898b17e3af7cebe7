// The COM runtime: the base interfaces, the class registry lookup and the thread's
// error information.
#pragma once

#include "compat/automation.h"
#include "compat/types.h"

typedef LONG DISPID;
struct ITypeInfo;
struct tagVARIANT;
typedef tagVARIANT VARIANT;
struct tagDISPPARAMS;
typedef tagDISPPARAMS DISPPARAMS;
struct tagEXCEPINFO;
typedef tagEXCEPINFO EXCEPINFO;

// Interfaces are structs of pure virtual methods with no virtual destructor, so the
// vtable has exactly the COM slots in declaration order.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale,
                                                ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names,
                                                  UINT count, LCID locale,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale,
                                           WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* exception,
                                           UINT* argument_error) = 0;
};

struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                   void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

struct IErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* help_file) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* help_context) = 0;
};

struct ICreateErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR help_file) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD help_context) = 0;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

// The entry an in-process server library exports.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID riid, void** object);
typedef HRESULT (*LPFNCANUNLOADNOW)();

extern "C" {

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;
extern const IID IID_IErrorInfo;
extern const IID IID_ICreateErrorInfo;

// Enters the calling thread's apartment: S_OK the first time, S_FALSE when the
// thread had already entered it (each success needs a CoUninitialize).
HRESULT CoInitialize(LPVOID reserved);
// Leaves once; the last leave unloads the server libraries that can be unloaded.
void CoUninitialize();
// Creates an object of an in-process server found in the class registry (the file
// named by COM_CLASS_REGISTRY, otherwise classes.reg beside the executable).
// Stores null in *object on failure; the caller releases the object.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         LPVOID* object);

// Replaces the thread's error information (the thread takes its own reference).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands the thread's error information to the caller, who releases it, and clears
// it: S_FALSE with null in *info when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
// A new, empty error information object; the caller releases it.
HRESULT CreateErrorInfo(ICreateErrorInfo** info);

}  // extern "C"
