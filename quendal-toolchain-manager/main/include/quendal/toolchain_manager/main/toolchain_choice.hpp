// The toolchain that `launch` and `env` work on: a choice of the command line resolved against the store
// to the toolchain's folder, and the environment read from that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/cli/options.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/sdk/folders.hpp>
#include <string>

namespace quendal::main {

struct ChosenToolchain {
  std::filesystem::path dir;
  // The identifier text of the stored toolchain that matched; none for `--toolchain-path`.
  std::optional<std::string> identifier;

  friend bool operator==(const ChosenToolchain&, const ChosenToolchain&) = default;
};

// The folder that `choice` names. A path is taken as it is, without reading anything. Otherwise the
// store of the configured install directory is read: the default, or the first stored toolchain that
// the selection matches (a bundle id by identifier, a version by the versions a toolchain serves,
// whatever its identifier). Errors: "Failed to read toolchains file" over the store's error, "Failed to
// find default toolchain", "Selected toolchain was not found: {}" and "Default toolchain was not found:
// {}" with the selection's debug form.
Result<ChosenToolchain> resolve_toolchain_choice(const cli::ToolchainChoice& choice,
                                                 const config::Config& configuration);

// The environment of the toolchain in `chosen`'s folder; an error is put under "Failed to discern
// toolchain environment".
Result<sdk::ToolchainEnvironment> read_chosen_environment(const ChosenToolchain& chosen);

}  // namespace quendal::main
