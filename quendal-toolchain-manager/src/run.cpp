#include <cstdio>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/main.hpp>

namespace quendal::main {

int run(int /*argc*/, char** /*argv*/) {
  std::fputs("quendal toolchain-manager\n", stdout);
  return 0;
}

}  // namespace quendal::main
