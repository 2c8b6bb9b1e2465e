// The map form of a toolchain's environment: fixed values, and path lists resolved and joined.
#include <cstdlib>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/platform/path_list.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/environment/variables.hpp>
#include <type_traits>

namespace quendal::environment {
namespace {

using metadata::EnvironmentVariable;
using metadata::ExistingValueTreatment;
using metadata::PathsVariable;
using metadata::ValueVariable;

// Puts the toolchain's own paths before the inherited ones, so that a search through the list
// meets them first. On a POSIX system, /t/bin prepended to a current /usr/bin:/bin gives
// /t/bin:/usr/bin:/bin.
Result<std::string> joined_value(const PathsVariable& variable, const std::filesystem::path& toolchain_dir) {
  std::vector<std::string> paths;
  for (std::filesystem::path& path : metadata::resolve_path_values(variable, toolchain_dir))
    paths.push_back(std::move(path).native());
  if (variable.existing_value_treatment == ExistingValueTreatment::PrependTo) {
    if (const std::optional<std::string> current = current_value(variable.key)) {
      for (std::string& path : platform::split_path_list(*current))
        paths.push_back(std::move(path));
    }
  }
  std::string value = QTRY(platform::join_path_list(paths));
  // Tested after joining, so an inherited entry that is not valid UTF-8 fails the variable just as
  // one of the toolchain's own paths does.
  if (!utf8::is_valid(value))
    return failf("Value {} is not valid Unicode", debug_text::quoted(value));
  return value;
}

}  // namespace

std::optional<std::string> current_value(std::string_view key) {
  // getenv would take "A=B" as the variable A with a value starting "B=", and stop a name at a NUL.
  if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
    return std::nullopt;
  // A string_view need not end in NUL, so getenv gets a terminated copy that lives until the call
  // returns.
  const char* value = std::getenv(std::string(key).c_str());
  if (value == nullptr)
    return std::nullopt;
  // Copied at once, because a later change to the process environment may invalidate the pointer
  // from getenv.
  return std::string(value);
}

Result<std::pair<std::string, std::string>> resolve_variable(const EnvironmentVariable& variable,
                                                             const std::filesystem::path& toolchain_dir) {
  // A fixed value skips the UTF-8 test that joined path lists go through.
  if (const auto* fixed = std::get_if<ValueVariable>(&variable))
    return std::pair(fixed->key, fixed->value);
  const auto& paths = std::get<PathsVariable>(variable);
  Result<std::string> value = joined_value(paths, toolchain_dir);
  if (!value)
    return fail(std::move(value).error().context(
        fmt::format("Failed to resolve environment variable {}", debug_text::quoted(paths.key))));
  return std::pair(paths.key, std::move(*value));
}

Result<EnvironmentMap> environment_map(const metadata::Environment& environment,
                                       const std::filesystem::path& toolchain_dir) {
  EnvironmentMap map;
  for (const EnvironmentVariable& variable : environment.env_vars) {
    auto [key, value] = QTRY(resolve_variable(variable, toolchain_dir));
    // Replaces, never merges: resolve_variable reads the process environment and not this map. If
    // PATH is prepended with /a and later with /b, the entry holds /b and the inherited paths,
    // without /a.
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return map;
}

}  // namespace quendal::environment
