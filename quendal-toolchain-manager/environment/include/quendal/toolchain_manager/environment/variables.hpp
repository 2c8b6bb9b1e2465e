// A toolchain's environment as final values, one per variable name: what `env` lists and what launched
// programs get. Path variables are resolved against the toolchain's folder and joined into path lists.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/metadata/environment.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendal::environment {

inline constexpr std::string_view kLogTarget = "quendal_toolchain_manager::environment";

// Variable name to final value, ordered by the names' bytes.
using EnvironmentMap = std::map<std::string, std::string>;

// The current value of the process's variable `key`; none when it is unset or `key` cannot name a
// variable (empty, or holding "=" or NUL).
std::optional<std::string> current_value(std::string_view key);

// The map entry of `variable`: a fixed value as it is; a path list resolved against `toolchain_dir`,
// followed, for `PrependTo`, by the paths of the variable's current value, and joined. The joined value
// must be valid UTF-8. Errors name the variable.
Result<std::pair<std::string, std::string>> resolve_variable(const metadata::EnvironmentVariable& variable,
                                                             const std::filesystem::path& toolchain_dir);

// The entries of `environment`'s variables, resolved in file order, a later name replacing an earlier
// one's value; the first failing variable ends the build with its error.
Result<EnvironmentMap> environment_map(const metadata::Environment& environment,
                                       const std::filesystem::path& toolchain_dir);

}  // namespace quendal::environment
