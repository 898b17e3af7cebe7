// Shows the command line of a running program as other programs see it: read from
// the process's own memory (its PEB), where Windows keeps it.
//
//   command_line_of.exe IMAGE-NAME
//
// Prints the command line of the first process of that name, each zero shown as
// '#', and exits 0; exits 1 when there is no such process or it cannot be read.
#include <windows.h>
// After windows.h, which they need.
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <string>

namespace {

typedef NTSTATUS(NTAPI* QueryProcess)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

DWORD FindProcess(const char* image) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more && found == 0;
       more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, image) == 0) found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

bool Read(HANDLE process, const void* address, void* into, SIZE_T size) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, address, into, size, &got) && got == size;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) return 1;
  DWORD id = FindProcess(argv[1]);
  HANDLE process =
      id == 0 ? nullptr
              : OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (process == nullptr) return 1;
  auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic = {};
  PEB peb = {};
  RTL_USER_PROCESS_PARAMETERS parameters = {};
  if (query == nullptr ||
      query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
      !Read(process, basic.PebBaseAddress, &peb, sizeof peb) ||
      !Read(process, peb.ProcessParameters, &parameters, sizeof parameters)) {
    return 1;
  }
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!Read(process, parameters.CommandLine.Buffer, line.data(),
            parameters.CommandLine.Length)) {
    return 1;
  }
  CloseHandle(process);
  for (wchar_t& c : line) {
    if (c == L'\0') c = L'#';
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                 nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                      size, nullptr, nullptr);
  std::printf("%s\n", text.c_str());
  return 0;
}
