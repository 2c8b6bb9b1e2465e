#include <quendal/toolchain_manager/cli/options.hpp>

namespace quendal::cli {

std::string_view display_list_strategy(ListStrategy strategy) {
  switch (strategy) {
    case ListStrategy::ByTvxVersion:
      return "tvx-version";
    case ListStrategy::ByIdentifier:
      return "identifier";
  }
  return {};
}

std::string_view display_script_type(ScriptType type) {
  switch (type) {
    case ScriptType::Cmd:
      return "cmd";
    case ScriptType::Sh:
      return "sh";
  }
  return {};
}

Result<LaunchTarget> launch_target(LaunchStrategyParser strategy) {
  // A non-empty command takes precedence, so --terminal has no effect beside one.
  if (!strategy.cmd.empty())
    return LaunchCommand{std::move(strategy.cmd)};
  if (strategy.terminal)
    return LaunchTerminal{};
  return fail(std::string(kUnreachableLaunchOptions));
}

}  // namespace quendal::cli
