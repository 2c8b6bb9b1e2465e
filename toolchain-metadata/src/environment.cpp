/*
 * Turns the JSON text of an environment file into an `Environment`, and a variable's relative
 * paths into paths on disk. Constant shape tables name the fields and variants; the JSON reader
 * walks the document by them and calls back with index numbers, which the callbacks here map to
 * members. Control runs from the file to the text, then through the record, the variable list and
 * each variable. Resolving paths is a separate step that works on a variable already read.
 */
#include <array>
#include <quendal/common/json_reader/records.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/regular_file.hpp>
#include <quendal/metadata/environment.hpp>

namespace quendal::metadata {
namespace {

namespace fs = std::filesystem;
using json_reader::Field;
using json_reader::Reader;
using json_reader::StructShape;
using json_reader::TaggedEnumShape;
using json_reader::VariantShape;

constexpr std::string_view kOpenMessage = "Failed to open file for reading the toolchain environment";
constexpr std::string_view kReadMessage = "Failed to deserialize and read environment from file";

constexpr std::array<Field, 1> kEnvironmentFields = {{{"env_vars"}}};
constexpr StructShape kEnvironmentShape{"struct Environment", kEnvironmentFields};

// The position of a name is the field number passed to `read_variable`'s callback. It is also the
// place of the field when a variable is written as an array, as in `["string","K","V"]`, so
// reordering changes what such files mean.
constexpr std::array<Field, 2> kValueFields = {{{"key"}, {"value"}}};
constexpr std::array<Field, 3> kPathsFields = {{{"key"}, {"values"}, {"existing_value_treatment"}}};
// An entry's position is the variant number: `kValueVariant` must stay the index of "string".
constexpr std::array<VariantShape, 2> kVariableVariants = {{
    {"string", {"struct ValueVariable", kValueFields}},
    {"relative_paths", {"struct PathsVariable", kPathsFields}},
}};
constexpr TaggedEnumShape kVariableShape{"internally tagged enum EnvironmentVariable", "type",
                                         kVariableVariants};
constexpr std::size_t kValueVariant = 0;

// In the order of `ExistingValueTreatment`.
constexpr std::array<std::string_view, 2> kTreatments = {"overwrite", "prepend_to"};

// Elements go through `read_path_string`, which refuses a path holding a NUL; they are kept as
// written.
Result<std::vector<std::string>> read_path_list(Reader& reader) {
  QTRY(reader.begin_array("a sequence"));
  std::vector<std::string> values;
  while (QTRY(reader.next_element()))
    values.push_back(QTRY(json_reader::read_path_string(reader)));
  return values;
}

// Both records exist up front, and the variant number decides which of them the callback fills.
// The callback holds references to them, so neither is moved out until the whole variable has been
// read.
Result<EnvironmentVariable> read_variable(Reader& reader) {
  ValueVariable value;
  PathsVariable paths;
  const auto read_field = [&](Reader& field_reader, std::size_t variant, std::size_t field) -> Result<void> {
    if (variant == kValueVariant)
      return json_reader::read_string_into(field_reader, field == 0 ? value.key : value.value);
    switch (field) {
      case 0:
        return json_reader::read_string_into(field_reader, paths.key);
      case 1: {
        auto values = read_path_list(field_reader);
        if (!values)
          return fail(std::move(values).error());
        paths.values = std::move(*values);
        return {};
      }
      default: {
        const auto treatment = json_reader::read_unit_variant(field_reader, kTreatments);
        if (!treatment)
          return fail(treatment.error());
        // The cast relies on `kTreatments` and the enum sharing one order: "prepend_to" is index 1
        // and becomes `PrependTo`.
        paths.existing_value_treatment = static_cast<ExistingValueTreatment>(*treatment);
        return {};
      }
    }
  };
  const std::size_t variant = QTRY(json_reader::read_tagged_enum(reader, kVariableShape, read_field));
  if (variant == kValueVariant)
    return EnvironmentVariable(std::move(value));
  return EnvironmentVariable(std::move(paths));
}

Result<std::vector<EnvironmentVariable>> read_variables(Reader& reader) {
  QTRY(reader.begin_array("a sequence"));
  std::vector<EnvironmentVariable> variables;
  while (QTRY(reader.next_element()))
    variables.push_back(QTRY(read_variable(reader)));
  return variables;
}

Result<Environment> read_environment_record(Reader& reader) {
  Environment environment;
  const auto read_field = [&](Reader& field_reader, std::size_t /*field*/) -> Result<void> {
    environment.env_vars = QTRY(read_variables(field_reader));
    return {};
  };
  QTRY(json_reader::read_struct(reader, kEnvironmentShape, read_field));
  return environment;
}

}  // namespace

Result<Environment> read_environment(const fs::path& path) {
  const std::string text =
      QTRY(platform::read_regular_file(path, kOpenMessage, kReadMessage, platform::max_small_file));
  return parse_environment(text);
}

// The context is added once, here, so an error from any depth of the document appears directly
// under `kReadMessage`.
Result<Environment> parse_environment(std::string_view text) {
  return with_context(json_reader::read_document(text, read_environment_record), std::string(kReadMessage));
}

// Gives one path for each element, so no values give an empty list. With the folder `/t`, "bin/"
// becomes `/t/bin` if that exists and stays `/t/bin/` if not.
std::vector<fs::path> resolve_path_values(const PathsVariable& variable, const fs::path& toolchain_dir) {
  std::vector<fs::path> resolved;
  resolved.reserve(variable.values.size());
  for (const std::string& value : variable.values) {
    // `/` keeps the element's own separators and lets an absolute element replace the folder.
    fs::path joined = toolchain_dir / fs::path(value);
    auto canonical = platform::canonical_path(joined);
    // A path that cannot be made canonical (most often one that does not exist) is used as joined.
    resolved.push_back(canonical ? std::move(*canonical) : std::move(joined));
  }
  return resolved;
}

}  // namespace quendal::metadata
