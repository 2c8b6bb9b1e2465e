#include <quendal/toolchain_manager/cli/options.hpp>

namespace quendal::cli {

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
