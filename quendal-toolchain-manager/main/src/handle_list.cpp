#include <quendal/toolchain_manager/main/handlers.hpp>
#include <quendal/toolchain_manager/sdk/list.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>

namespace quendal::main {

// The handler owns its options record, as the table of subcommands hands it over.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Result<> handle_list(const config::Config& configuration, cli::ListOpts opts, const output::Output& output) {
  const std::filesystem::path& install_dir = configuration.install_dir;
  sdk::ToolchainsStore store = QTRY(sdk::read_store(install_dir));
  sdk::ToolchainList list;
  if (opts.strategy == cli::ListStrategy::ByIdentifier)
    list = sdk::ByToolchain{std::move(store.default_toolchain), std::move(store.toolchains)};
  else
    list = QTRY(sdk::list_by_version(install_dir, std::move(store)));
  return output::info(output, list);
}

}  // namespace quendal::main
