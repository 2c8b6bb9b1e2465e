// The program's entry: the parse, the run, and the end of the run with its report and exit status.
#pragma once

namespace quendal::main {

// Runs the program on the process arguments and returns the exit status. The only place that chooses
// the status and writes the end-of-run report.
int run(int argc, char** argv);

}  // namespace quendal::main
