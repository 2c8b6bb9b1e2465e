#include <quendal/toolchain_manager/main.hpp>

int main(int argc, char** argv) {
  return quendal::main::run(argc, argv);
}
