// A download that a Ctrl+C ends: the process the Ctrl+C test starts.
//
//   interrupted_download.exe TARGET
//
// Starts replacing TARGET, hands it bytes, then takes a console of its own and
// sends itself a Ctrl+C, which ends it through the system's own handler once the
// download's has run: no destructor of the download runs. Exits 3 when it is still
// alive a while after, 2 when the download could not start.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "engine/platform/output_file.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  std::unique_ptr<lspx::OutputFile> out;
  lspx::Status status = lspx::OutputFile::Create(argv[1], &out);
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.message().c_str());
    return 2;
  }
  out->Append("new contents\r\n");
  if (!out->Flush(true).ok()) return 2;
  // Its own console, so that the Ctrl+C reaches no other process.
  FreeConsole();
  if (!AllocConsole() || !SetConsoleCtrlHandler(nullptr, FALSE) ||
      !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    return 2;
  }
  Sleep(10000);
  return 3;
}
