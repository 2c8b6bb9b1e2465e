// The toolchain manager's command line: its definition in the command-line model and the parse of the
// process arguments into the records that start-up reads.
#pragma once

#include <quendal/common/cli_common.hpp>
#include <quendal/common/cli_model.hpp>
#include <string>
#include <variant>
#include <vector>

namespace quendal::cli {

// The parsed command line.
struct Opt {
  cli_common::CommonArguments common_arguments;
  cli_common::HiddenArguments hidden_arguments;
};

// The complete command definition, built afresh on every call.
cli_model::Command build_command();

// `Opt`, or the help page or usage error that the parser shows instead.
using ParseResult = std::variant<Opt, cli_model::HelpDisplay, cli_model::UsageError>;

// Parses `args` (the program path removed) against `build_command()`.
ParseResult parse_arguments(std::vector<std::string> args);
ParseResult parse_arguments(std::vector<std::string> args, const cli_model::Environment& env);

// Parses the process arguments. Does not return when the parser shows its help page (standard output,
// status 0) or a usage error (standard error, status 2): the process ends here.
Opt parse_options(int argc, char** argv);

}  // namespace quendal::cli
