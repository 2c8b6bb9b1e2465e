/*
 * Passes the arguments on and exits with the returned status.
 */
#include <quendal/toolchain_manager/main/run.hpp>

int main(int argc, char** argv) {
  return quendal::main::run(argc, argv);
}
