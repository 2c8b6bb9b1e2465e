/*
 * Reads the toolchain store of an install directory and prints it, either by identifier with the
 * store's contents moved straight into the list, or through list_by_version, whose failure returns
 * before any output.
 */
#include <quendal/toolchain_manager/handlers.hpp>
#include <quendal/toolchain_manager/sdk.hpp>

namespace quendal::main {

Result<> handle_list(const std::filesystem::path& install_dir, cli::ListStrategy strategy,
                     const output::Output& output) {
  sdk::ToolchainsStore store = QTRY(sdk::read_store(install_dir));
  sdk::ToolchainList list;
  if (strategy == cli::ListStrategy::ByIdentifier)
    list = sdk::ByToolchain{std::move(store.default_toolchain), std::move(store.toolchains)};
  else
    list = QTRY(sdk::list_by_version(install_dir, std::move(store)));
  output::info(output, list);
  return {};
}

}  // namespace quendal::main
