#include <quendal/toolchain_manager/main/handlers.hpp>
#include <quendal/toolchain_manager/remove/remove.hpp>

namespace quendal::main {

// The handler owns its options record, as the table of subcommands hands it over.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Result<> handle_uninstall(const config::Config& configuration, cli::UninstallOpts opts,
                          const output::Output& output) {
  // The two removals each take the store for themselves; none is held here across them.
  const remove::RemovalResult emptied =
      QTRY(remove::remove_tvx_version(opts.tvx_version, output, configuration));
  if (!emptied)
    return {};
  return remove::remove_toolchain(emptied->identifier, emptied->folder, output, configuration);
}

}  // namespace quendal::main
