// The machine-readable description of a command line: every level's options with their names and the
// values they take, its positional arguments and its subcommands, made from the same command definition
// that parses the command line and written as pretty JSON for programs that drive a tool (completions,
// front ends). Callers add values known only at run time as `DescriptionExtra` records.
#pragma once

#include <memory>
#include <optional>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quendal::cli_json {

// What kind of text a value is, for a driving program; written by name (`hint_name`). The list serves
// every tool of the family.
enum class ValueTypeHint {
  BuildInfo,
  Description,
  Email,
  EraseOptions,
  File,
  Name,
  TvxRepository,
  TvxVersion,
  PackageIndex,
  PackageRepository,
  Path,
  Platform,
  SerialPort,
  SerialNumber,
  SerialNumbers,
  ToolchainIndex,
  Url,
  Version,
  Unknown,
};

// "BUILD_INFO", "DESCRIPTION", ..., "UNKNOWN".
std::string_view hint_name(ValueTypeHint hint);

struct ValuesDescription;

// The value is one of these texts.
struct Possible {
  std::vector<std::string> values;
  friend bool operator==(const Possible&, const Possible&) = default;
};

// The value is a comma-separated list of these texts.
struct CommaArrayPossible {
  std::vector<std::string> values;
  friend bool operator==(const CommaArrayPossible&, const CommaArrayPossible&) = default;
};

// The value is a list of `key{key_value_sep}value` items joined by `item_sep`; `possible` pairs each key
// with the values it may take (none listed: any).
struct KeyValues {
  std::string key_value_sep;
  std::string item_sep;
  std::vector<std::pair<std::string, std::vector<std::string>>> possible;
  friend bool operator==(const KeyValues&, const KeyValues&) = default;
};

struct Type {
  ValueTypeHint hint = ValueTypeHint::Unknown;
  friend bool operator==(const Type&, const Type&) = default;
};

// The value may be left out; when given it is `inner`. Shared and never changed, so copies stay cheap.
struct Optional {
  std::shared_ptr<const ValuesDescription> inner;
  friend bool operator==(const Optional& a, const Optional& b);
};

struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

// What one value of an option or positional argument may be; made from any of its forms.
struct ValuesDescription {
  using Form = std::variant<Possible, CommaArrayPossible, KeyValues, Type, Optional, Unknown>;
  Form form;

  // NOLINTBEGIN(google-explicit-constructor): each form is a description
  ValuesDescription(Possible value) : form(std::move(value)) {}
  ValuesDescription(CommaArrayPossible value) : form(std::move(value)) {}
  ValuesDescription(KeyValues value) : form(std::move(value)) {}
  ValuesDescription(Type value) : form(value) {}
  ValuesDescription(Optional value) : form(std::move(value)) {}
  ValuesDescription(Unknown value) : form(value) {}
  // NOLINTEND(google-explicit-constructor)

  friend bool operator==(const ValuesDescription&, const ValuesDescription&) = default;
};

ValuesDescription possible(std::vector<std::string> values);
ValuesDescription type(ValueTypeHint hint);
ValuesDescription optional(ValuesDescription inner);

// Values supplied by the caller.
// Every option value whose value name equals `value_name` exactly is described by `values`.
struct ValueName {
  ValuesDescription values;
  std::string value_name;
};
// An extra entry at the front of the top-level positional arguments.
struct Argument {
  std::string name;
  std::vector<ValuesDescription> values;
};
// The option whose identifier equals `id` is described by exactly `values`.
struct Flag {
  std::string id;
  std::vector<ValuesDescription> values;
};
using DescriptionExtra = std::variant<ValueName, Argument, Flag>;

struct FlagDescription {
  std::string name;  // the option's identifier with "-" for "_"
  std::optional<std::string> long_name;
  std::optional<char> short_name;
  std::vector<ValuesDescription> values;
  friend bool operator==(const FlagDescription&, const FlagDescription&) = default;
};

struct ArgumentDescription {
  std::string name;
  std::vector<ValuesDescription> values;
  friend bool operator==(const ArgumentDescription&, const ArgumentDescription&) = default;
};

struct SubcommandDescription {
  std::string name;
  std::vector<FlagDescription> flags;
  std::vector<ArgumentDescription> arguments;
  std::vector<SubcommandDescription> subcommands;
  friend bool operator==(const SubcommandDescription&, const SubcommandDescription&) = default;
};

// The top-level command; it has no name.
struct CliDescription {
  std::vector<FlagDescription> flags;
  std::vector<ArgumentDescription> arguments;
  std::vector<SubcommandDescription> subcommands;
  bool allow_external_subcommands = false;
  friend bool operator==(const CliDescription&, const CliDescription&) = default;
};

enum class VersionFlag { Omit, Add };
enum class HelpFlag { Omit, Add };
// An optional value is that of a positional argument that is not required.
enum class Optionality { Required, Optional };

// The description of `command` as pretty JSON (two-space indent, keys in record order), without a final
// line break.
Result<std::string> describe_command_json(const cli_model::Command& command,
                                          std::vector<DescriptionExtra> extras);

// The description of the top-level `command`: `Argument` records first (the last one first), `version`
// and `help` flags where the command has them, the subcommands that are not hidden.
Result<CliDescription> describe_command(const cli_model::Command& command,
                                        std::vector<DescriptionExtra> extras);

// The description of `command` as a subcommand: never a `version` flag, no `Argument` records.
Result<SubcommandDescription> describe_subcommand(const cli_model::Command& command,
                                                  std::span<const DescriptionExtra> extras);

// The options of `args` that have a long or short name and are not hidden, in declaration order, then
// the `version` and `help` flags when asked for.
Result<std::vector<FlagDescription>> describe_flags(const std::vector<cli_model::Arg>& args,
                                                    VersionFlag version, HelpFlag help,
                                                    std::span<const DescriptionExtra> extras);

// The description of the option `arg`, or none for a positional argument.
Result<std::optional<FlagDescription>> describe_arg(std::span<const DescriptionExtra> extras,
                                                    const cli_model::Arg& arg);

// What the values of `arg` may be: nothing for a switch, its possible values, else one description per
// value name.
Result<std::vector<ValuesDescription>> describe_values(const cli_model::Arg& arg,
                                                       std::span<const DescriptionExtra> extras);

// The description of a value named `value_name`: the first matching `ValueName` record's, else the type
// hint of that name (UNKNOWN for any other name), wrapped in `Optional` when `optionality` says so. Fails
// with "Deserialisation with fall back should never fail. Failed on '{}' with: {}" when the name cannot
// be the text of a JSON string.
Result<ValuesDescription> value_type_from_name(std::string_view value_name,
                                               std::span<const DescriptionExtra> extras,
                                               Optionality optionality);

// Reads the JSON text `json` (one string value and only white space after it) as a hint: a variant's
// name exactly gives that variant, any other text UNKNOWN; the error is the JSON reader's.
Result<ValueTypeHint> parse_value_type_hint(std::string_view json);

// `text` with every "_" replaced by "-".
std::string dashed_name(std::string_view text);

}  // namespace quendal::cli_json
