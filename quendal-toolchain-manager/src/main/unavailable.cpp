// The handlers of the subcommands that this build does not have yet.
#include <quendal/toolchain_manager/main/handlers.hpp>

namespace quendal::main {

// Every handler owns its options record, as the table of subcommands hands it over; these use none of it.
// NOLINTBEGIN(performance-unnecessary-value-param)

Error not_available(std::string_view command) {
  return Error(fmt::format("The `{}` command is not available in this build", command));
}

Result<> handle_install(const config::Config&, cli::InstallOpts, const output::Output&) {
  return fail(not_available("install"));
}

// NOLINTEND(performance-unnecessary-value-param)

}  // namespace quendal::main
