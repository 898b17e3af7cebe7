// The report stream: every report line of a run goes through it to standard output.
//
//   Report() << "     hr:          " << hr << std::endl;
//
// The stream has a buffer of its own and hands its text to the C library's standard
// output when a line ends (std::endl), flushing that too, so each line is out before
// the next step begins and stays in order with printf output. Numbers print in
// decimal without grouping. A failing standard output loses the text and nothing else.
#pragma once

#include <ostream>

std::ostream& Report();
