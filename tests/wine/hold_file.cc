// Holds a file open the way another Windows program might, so that the end-to-end
// tests can show what TRNBATCH's open test does then.
//
//   hold_file.exe NAME read|write none|read|readwrite|all READY-FILE
//
// Opens NAME with the access and share mode given, creates READY-FILE, and keeps
// the file open until its standard input ends.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: hold_file NAME read|write none|read|readwrite|all READY\n");
    return 2;
  }
  DWORD access = std::strcmp(argv[2], "write") == 0 ? GENERIC_WRITE : GENERIC_READ;
  DWORD share = 0;
  if (std::strcmp(argv[3], "read") == 0) share = FILE_SHARE_READ;
  if (std::strcmp(argv[3], "readwrite") == 0) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (std::strcmp(argv[3], "all") == 0)
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s: %lu\n", argv[1], GetLastError());
    return 1;
  }
  HANDLE ready = CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  char buffer[64];
  DWORD got = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
