// The process status of a run, read by the schedulers and batch files that start it.
#pragma once

enum ExitCode {
  ExitTransferSucceeded = 0,          // Transfer returned S_OK
  ExitTransferSucceededWithInfo = 1,  // Transfer returned a positive success status
  ExitRunFailed = 4,  // bad command line, no request file, no COM, no object, failure
};
