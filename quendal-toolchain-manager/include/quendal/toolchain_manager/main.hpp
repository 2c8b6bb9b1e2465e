// The program's entry: parse, set up, dispatch, and end the run with its exit status.
#pragma once

namespace quendal::main {

// Runs the program on the process arguments and returns the exit status.
int run(int argc, char** argv);

}  // namespace quendal::main
