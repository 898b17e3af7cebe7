// The project's stand-in for the parts of the Windows platform that TRNBATCH and its
// components use, for building them on POSIX systems. It provides exactly:
//   types:      HRESULT and the status values, GUID/IID/CLSID, the Win32 integer and
//               string types, BSTR, VARIANT_BOOL, DATE, SYSTEMTIME
//   COM:        IUnknown, IDispatch, IClassFactory, IErrorInfo, ICreateErrorInfo,
//               CoInitialize, CoCreateInstance, CoUninitialize,
//               GetErrorInfo, SetErrorInfo, CreateErrorInfo
//   Automation: SysAllocStringLen, SysAllocString, SysStringLen, SysStringByteLen,
//               SysFreeString,
//               VariantTimeToSystemTime, SystemTimeToVariantTime
//   kernel:     MultiByteToWideChar, WideCharToMultiByte, lstrlenW, GetTickCount,
//               CreateFileA, CloseHandle, SearchPathA, GetLastError, SetLastError,
//               FormatMessageA, LocalFree, SecureZeroMemory, GetCommandLineA,
//               GetCommandLineW
//   console:    standard output in text mode (LF written as CR LF), set up when the
//               library loads, and no death by SIGPIPE.
#pragma once

#include "compat/automation.h"
#include "compat/com.h"
#include "compat/kernel.h"
#include "compat/types.h"
