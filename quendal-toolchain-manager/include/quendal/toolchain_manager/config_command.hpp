// The `config` subcommand: show, change or reset the configuration.
#pragma once

#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/cli_config.hpp>
#include <quendal/toolchain_manager/config.hpp>

namespace quendal::main {

// Runs `config` on the configuration as start-up loaded it (no overrides): `--show` prints it; `--set`
// and `--unset` apply to it and save it whole; `--restore-default` saves the defaults. Prints nothing on
// success but for `--show`.
Result<void> handle_config(config::Config loaded, cli::ConfigOpts opts, const output::Output& output);

}  // namespace quendal::main
