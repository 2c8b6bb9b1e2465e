// What the commands make of their options records: the toolchain that `launch` and `env` work on and
// what `launch` starts. Both rely on what the command definition guarantees of a parsed record.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/cli/records/options.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quendal::cli {

// Messages of the operations that rely on what the command definition guarantees, should a guarantee
// ever be broken (internal errors).
inline constexpr std::string_view kUnreachableToolchainOverride =
    "internal error: entered unreachable code: critical error in parsing";
inline constexpr std::string_view kUnreachableLaunchOptions =
    "internal error: entered unreachable code: Incorrect handling of launch options.";
inline constexpr std::string_view kUnreachableConfigCombination =
    "internal error: entered unreachable code: critical parsing error: invalid argument combination";

// The toolchain that `launch` and `env` work on: the store's default, the stored toolchain that a
// version or bundle id selects (the text as typed, not tested against the identifier patterns), or the
// folder of `--toolchain-path` as typed.
struct DefaultChoice {
  friend bool operator==(const DefaultChoice&, const DefaultChoice&) = default;
};
struct SelectionChoice {
  identifiers::ToolchainSelection selection;
  friend bool operator==(const SelectionChoice&, const SelectionChoice&) = default;
};
struct PathChoice {
  std::filesystem::path path;
  friend bool operator==(const PathChoice&, const PathChoice&) = default;
};
using ToolchainChoice = std::variant<DefaultChoice, SelectionChoice, PathChoice>;

// The choice that `toolchain_override` names: none of its options gives `DefaultChoice`. Two or more
// (which the command line never lets through) give `kUnreachableToolchainOverride`.
Result<ToolchainChoice> toolchain_choice_from_override(ToolchainOverride toolchain_override);

// What `launch` starts: the command and its arguments, or a new terminal.
struct LaunchCommand {
  std::vector<std::string> cmd{};
  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};
struct LaunchTerminal {
  friend bool operator==(const LaunchTerminal&, const LaunchTerminal&) = default;
};
using LaunchTarget = std::variant<LaunchCommand, LaunchTerminal>;

// A non-empty `cmd` wins over `terminal`.
Result<LaunchTarget> launch_target(LaunchStrategyParser strategy);

}  // namespace quendal::cli
