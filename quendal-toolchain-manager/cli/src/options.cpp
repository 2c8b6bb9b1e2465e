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

Result<ToolchainChoice> toolchain_choice_from_override(ToolchainOverride toolchain_override) {
  const int given = static_cast<int>(toolchain_override.tvx_version.has_value()) +
                    static_cast<int>(toolchain_override.toolchain_bundle_id.has_value()) +
                    static_cast<int>(toolchain_override.toolchain_path.has_value());
  if (given > 1)
    return fail(std::string(kUnreachableToolchainOverride));
  if (toolchain_override.tvx_version)
    return SelectionChoice{{identifiers::tvx_version(std::move(*toolchain_override.tvx_version))}};
  if (toolchain_override.toolchain_bundle_id)
    return SelectionChoice{{identifiers::bundle_id(std::move(*toolchain_override.toolchain_bundle_id))}};
  if (toolchain_override.toolchain_path)
    return PathChoice{std::move(*toolchain_override.toolchain_path)};
  return DefaultChoice{};
}

Result<LaunchTarget> launch_target(LaunchStrategyParser strategy) {
  if (!strategy.cmd.empty())
    return LaunchCommand{std::move(strategy.cmd)};
  if (strategy.terminal)
    return LaunchTerminal{};
  return fail(std::string(kUnreachableLaunchOptions));
}

}  // namespace quendal::cli
