// The order in which a run is set up after the parse: logging, the invocation line, --version, the
// configuration, and the one action the run performs.
#pragma once

#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/version.hpp>
#include <quendal/toolchain_manager/main/subcommands.hpp>
#include <string>
#include <vector>

namespace quendal::main {

// "{name} (version = {version}, platform = {host}) invoked with {args}", every argument followed by one
// blank and invalid UTF-8 shown as U+FFFD.
std::string invocation_line(const version::VersionInfo& info, const std::vector<std::string>& args);

// Everything after the output handle exists: sets up logging, logs the invocation, and runs the one
// action that applies. `args` are the process arguments after the program path.
Result<> start_up(Opt opt, const output::Output& output, const std::vector<std::string>& args);

}  // namespace quendal::main
