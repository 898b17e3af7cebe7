// The text shown when the command line does not hold exactly three arguments.
#pragma once

// Prints what the program is for and how to call it, with formatted output.
void PrintUsage();
