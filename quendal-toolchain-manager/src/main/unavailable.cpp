// The handlers of the subcommands that this build does not have yet.
#include <quendal/toolchain_manager/main/handlers.hpp>

namespace quendal::main {

Error not_available(std::string_view command) {
  return Error(fmt::format("The `{}` command is not available in this build", command));
}

}  // namespace quendal::main
