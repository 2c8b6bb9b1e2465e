// The toolchain manager's command definition and the parse into `Opt`.
#include <cstdio>
#include <cstdlib>
#include <quendal/toolchain_manager/cli.hpp>

namespace quendal::cli {

namespace {

using cli_model::ArgGroup;
using cli_model::Command;

Result<Opt> opt_from_matches(cli_model::Matches& matches) {
  Opt opt;
  opt.common_arguments = QTRY(cli_common::common_arguments_from_matches(matches));
  opt.hidden_arguments = QTRY(cli_common::hidden_arguments_from_matches(matches));
  return opt;
}

[[noreturn]] void show_and_exit(std::FILE* stream, const std::string& text, int status) {
  // Nothing better can be done when the help or the error cannot be written; the status still tells.
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
  std::exit(status);  // NOLINT(concurrency-mt-unsafe): the process has no other threads yet
}

}  // namespace

Command build_command() {
  Command command("quendal-toolchain-manager");
  command.group(ArgGroup("Opt"));
  command = cli_common::augment_common_arguments(std::move(command));
  command = cli_common::augment_hidden_arguments(std::move(command));
  command.usage_name("quendal toolchain-manager");
  return command;
}

ParseResult parse_arguments(std::vector<std::string> args) {
  return parse_arguments(std::move(args), cli_model::process_environment());
}

ParseResult parse_arguments(std::vector<std::string> args, const cli_model::Environment& env) {
  cli_model::ParseOutcome outcome = cli_model::parse(build_command(), std::move(args), env);
  if (auto* help = std::get_if<cli_model::HelpDisplay>(&outcome))
    return std::move(*help);
  if (auto* usage = std::get_if<cli_model::UsageError>(&outcome))
    return std::move(*usage);
  Result<Opt> opt = opt_from_matches(std::get<cli_model::Matches>(outcome));
  if (!opt)
    return cli_model::UsageError{cli_model::format_usage_error(build_command(), opt.error().message())};
  return std::move(*opt);
}

Opt parse_options(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
  ParseResult result = parse_arguments(std::move(args));
  if (auto* help = std::get_if<cli_model::HelpDisplay>(&result))
    show_and_exit(stdout, help->text, 0);
  if (auto* usage = std::get_if<cli_model::UsageError>(&result))
    show_and_exit(stderr, usage->text, 2);
  return std::move(std::get<Opt>(result));
}

}  // namespace quendal::cli
