// The command-line parse of the program's entry: the fuzz bytes split at NUL bytes are the arguments
// after the program path. A first argument "QUENDAL_LOG=..." is instead that variable's value in the
// environment that the parse reads. Nothing is run: a parse either gives the options, the help page or
// a usage error, and whatever the model accepted the options reader must accept too.
#include <optional>
#include <quendal/toolchain_manager/main/subcommands.hpp>
#include <string>
#include <vector>

#include "fuzz_check.hpp"

namespace {

using namespace quendal;
using fuzz::check;

constexpr std::string_view kLogVariable = "QUENDAL_LOG=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest = fuzz::as_text(data, size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  std::optional<std::string> log_level;
  if (!args.empty() && args.front().starts_with(kLogVariable)) {
    log_level = args.front().substr(kLogVariable.size());
    args.erase(args.begin());
  }
  const cli_model::Environment env = [&log_level](const std::string& name) -> std::optional<std::string> {
    if (name == "QUENDAL_LOG")
      return log_level;
    return std::nullopt;
  };

  const main::ParseResult parsed = main::parse_arguments(args, env);
  if (const auto* help = std::get_if<cli_model::HelpDisplay>(&parsed)) {
    check(!help->text.empty(), "a help display has a text");
    return 0;
  }
  if (const auto* usage = std::get_if<cli_model::UsageError>(&parsed)) {
    check(!usage->text.empty(), "a usage error has a text");
    // The options reader refuses only what the declaration let through by mistake.
    const cli_model::ParseOutcome model = cli_model::parse(main::build_command(), args, env);
    check(!std::holds_alternative<cli_model::Matches>(model),
          "every command line that the model accepts gives the options record");
  }
  return 0;
}
