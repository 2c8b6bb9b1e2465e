// The subcommand handlers that start-up dispatches to: each runs one command on the effective
// configuration and reports through the output handle.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/cli.hpp>

namespace quendal::main {

// `list`: the installed toolchains of `install_dir`, grouped by version (`ByTvxVersion`) or as stored
// (`ByIdentifier`), shown through `output`. Errors of the store are returned unchanged.
Result<> handle_list(const std::filesystem::path& install_dir, cli::ListStrategy strategy,
                     const output::Output& output);

}  // namespace quendal::main
