// The program's entry: one unattended transfer of a saved request.
#pragma once

// Runs the transfer named by the command line (request file, user profile,
// password), reports it on standard output and ends the process with its ExitCode.
[[noreturn]] void RunTransfer(int argument_count, char* arguments[]);
