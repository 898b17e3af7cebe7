/*
 * Hands the command line to RunTransfer, which ends the process itself.
 */
#include "app/run_transfer.h"

int main(int argc, char* argv[]) { RunTransfer(argc, argv); }
