// The options record of the `config` subcommand.
#pragma once

#include <optional>
#include <quendal/toolchain_manager/config/variable.hpp>
#include <string>
#include <vector>

namespace quendal::cli {

// One item of `--set`: the variable named before the first "=" and the text after it, as typed.
struct ConfigAssignment {
  config::ConfigVariable variable = config::ConfigVariable::InstallDir;
  std::string value{};  // never empty; may hold "=" but never ","

  friend bool operator==(const ConfigAssignment&, const ConfigAssignment&) = default;
};

// The parsed options of `config`.
struct ConfigOpts {
  bool show = false;                                           // --show
  std::optional<std::vector<ConfigAssignment>> set{};          // --set, in the order written
  std::optional<std::vector<config::ConfigVariable>> unset{};  // --unset, in the order written
  bool restore_default = false;                                // --restore-default, --unset-all

  friend bool operator==(const ConfigOpts&, const ConfigOpts&) = default;
};

}  // namespace quendal::cli
