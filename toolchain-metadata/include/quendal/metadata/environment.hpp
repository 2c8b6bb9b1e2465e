// The environment list that every toolchain folder carries (`environment.json`): variables with a fixed
// value and variables holding paths relative to the toolchain's folder.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quendal::metadata {

// A variable with a fixed value; "type" "string" in the file.
struct ValueVariable {
  std::string key;
  std::string value;
  bool operator==(const ValueVariable&) const = default;
};

// What becomes of a value that a path variable already has; "overwrite" or "prepend_to" in the file.
enum class ExistingValueTreatment { Overwrite, PrependTo };

// A variable whose value is a list of paths relative to the toolchain's folder; "type" "relative_paths".
struct PathsVariable {
  std::string key;
  std::vector<std::string> values;
  ExistingValueTreatment existing_value_treatment = ExistingValueTreatment::Overwrite;
  bool operator==(const PathsVariable&) const = default;
};

using EnvironmentVariable = std::variant<ValueVariable, PathsVariable>;

struct Environment {
  std::vector<EnvironmentVariable> env_vars;  // in file order, duplicates kept
  bool operator==(const Environment&) const = default;
};

// Reads the environment file at `path` (which must be a regular file of at most `platform::max_small_file`
// bytes). A file that cannot be opened (or is not a regular file) fails with "Failed to open file for
// reading the toolchain environment" over the operating system's error (or "not a regular file"); one that
// cannot be read or parsed, or is larger than the bound, with "Failed to deserialize and read environment
// from file" over the operating system's error, the size or the JSON reader's error.
Result<Environment> read_environment(const std::filesystem::path& path);

// Reads the text of an environment file, as `read_environment` does once it has the file's content: the
// JSON reader's error under "Failed to deserialize and read environment from file".
Result<Environment> parse_environment(std::string_view text);

// The paths of `variable`, in order: each element joined onto `toolchain_dir` (an absolute element
// replaces it; separators stay as written), then made canonical when it exists, else left as joined.
std::vector<std::filesystem::path> resolve_path_values(const PathsVariable& variable,
                                                       const std::filesystem::path& toolchain_dir);

}  // namespace quendal::metadata
