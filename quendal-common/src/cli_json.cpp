// The description of a command line made from its command definition, and its JSON text.
#include <algorithm>
#include <array>
#include <quendal/common/cli_json.hpp>
#include <quendal/common/json_reader/reader.hpp>
#include <quendal/common/json_text.hpp>

namespace quendal::cli_json {
namespace {

using cli_model::Arg;
using cli_model::Command;
using cli_model::Setting;

// Used in both directions: hint_name looks up the text and parse_value_type_hint the hint. A new
// hint needs an entry here, or it is written as "UNKNOWN" and its name is read back as Unknown.
constexpr std::array<std::pair<ValueTypeHint, std::string_view>, 19> kHintNames{{
    {ValueTypeHint::BuildInfo, "BUILD_INFO"},
    {ValueTypeHint::Description, "DESCRIPTION"},
    {ValueTypeHint::Email, "EMAIL"},
    {ValueTypeHint::EraseOptions, "ERASE_OPTIONS"},
    {ValueTypeHint::File, "FILE"},
    {ValueTypeHint::Name, "NAME"},
    {ValueTypeHint::TvxRepository, "TVX_REPOSITORY"},
    {ValueTypeHint::TvxVersion, "TVX_VERSION"},
    {ValueTypeHint::PackageIndex, "PACKAGE_INDEX"},
    {ValueTypeHint::PackageRepository, "PACKAGE_REPOSITORY"},
    {ValueTypeHint::Path, "PATH"},
    {ValueTypeHint::Platform, "PLATFORM"},
    {ValueTypeHint::SerialPort, "SERIAL_PORT"},
    {ValueTypeHint::SerialNumber, "SERIAL_NUMBER"},
    {ValueTypeHint::SerialNumbers, "SERIAL_NUMBERS"},
    {ValueTypeHint::ToolchainIndex, "TOOLCHAIN_INDEX"},
    {ValueTypeHint::Url, "URL"},
    {ValueTypeHint::Version, "VERSION"},
    {ValueTypeHint::Unknown, "UNKNOWN"},
}};

// The first record with exactly this name wins, and null means none. The pointer refers into the
// storage behind `extras` and is good only as long as that is.
const ValueName* find_value_name(std::span<const DescriptionExtra> extras, std::string_view value_name) {
  for (const DescriptionExtra& extra : extras)
    if (const auto* record = std::get_if<ValueName>(&extra);
        record != nullptr && record->value_name == value_name)
      return record;
  return nullptr;
}

// Compares with the argument's raw id, not its dashed name: a record for `log_level` must say
// "log_level", since "log-level" would not be found.
const Flag* find_flag(std::span<const DescriptionExtra> extras, std::string_view id) {
  for (const DescriptionExtra& extra : extras)
    if (const auto* record = std::get_if<Flag>(&extra); record != nullptr && record->id == id)
      return record;
  return nullptr;
}

// Describes a flag that is not among the command's declared arguments; it has no short name and an
// empty value list.
FlagDescription builtin_flag(std::string name) {
  FlagDescription flag;
  // The copy has to come before the move on the next line, which may leave `name` empty.
  flag.long_name = name;
  flag.name = std::move(name);
  return flag;
}

Result<std::vector<ArgumentDescription>> describe_positionals(const Command& command,
                                                              std::span<const DescriptionExtra> extras) {
  std::vector<ArgumentDescription> out;
  for (const Arg& arg : command.args()) {
    if (!arg.is_positional())
      continue;
    out.push_back({dashed_name(arg.id()), QTRY(describe_values(arg, extras))});
  }
  return out;
}

// Recurses through describe_subcommand down the command tree. Skipping a hidden subcommand drops
// everything below it as well.
Result<std::vector<SubcommandDescription>> describe_subcommands(const Command& command,
                                                                std::span<const DescriptionExtra> extras) {
  std::vector<SubcommandDescription> out;
  for (const Command& sub : command.subcommands()) {
    if (sub.is_set(Setting::Hidden))
      continue;
    out.push_back(QTRY(describe_subcommand(sub, extras)));
  }
  return out;
}

HelpFlag help_flag_of(const Command& command) {
  return command.is_set(Setting::DisableHelpFlag) ? HelpFlag::Omit : HelpFlag::Add;
}

// ---- writing ----

using json_text::Writer;

// A text that the writer refuses ends the call with the array still open. The writers here do not
// repair that; describe_command_json returns the error in place of the unfinished text.
Result<> write_strings(Writer& out, const std::vector<std::string>& texts) {
  out.begin_array();
  for (const std::string& text : texts)
    QTRY(out.string(text));
  out.end_array();
  return {};
}

// Declared ahead because the writers are mutually recursive: a list holds descriptions, and an
// Optional form holds a further one.
Result<> write_values_description(Writer& out, const ValuesDescription& description);

Result<> write_values_list(Writer& out, const std::vector<ValuesDescription>& values) {
  out.begin_array();
  for (const ValuesDescription& value : values)
    QTRY(write_values_description(out, value));
  out.end_array();
  return {};
}

// Each form but `Unknown` is an object with one key that names it.
struct FormWriter {
  // A reference, so that the const call operators can write, and so that nested forms continue in
  // the same output.
  Writer& out;

  // The values "a" and "b" come out as {"possible":["a","b"]}.
  Result<> operator()(const Possible& form) const { return member("possible", form.values); }
  Result<> operator()(const CommaArrayPossible& form) const {
    return member("comma-array-possible", form.values);
  }
  // The pairs are written as two-element arrays, such as ["size",["1","2"]], and not as members of
  // an object, so a reader has to take the key from the first element.
  Result<> operator()(const KeyValues& form) const {
    out.begin_object();
    QTRY(out.key("key-values"));
    out.begin_object();
    QTRY(out.key("key_value_sep"));
    QTRY(out.string(form.key_value_sep));
    QTRY(out.key("item_sep"));
    QTRY(out.string(form.item_sep));
    QTRY(out.key("possible"));
    out.begin_array();
    for (const auto& [key, values] : form.possible) {
      out.begin_array();
      QTRY(out.string(key));
      QTRY(write_strings(out, values));
      out.end_array();
    }
    out.end_array();
    out.end_object();
    out.end_object();
    return {};
  }
  Result<> operator()(const Type& form) const {
    out.begin_object();
    QTRY(out.key("type"));
    QTRY(out.string(hint_name(form.hint)));
    out.end_object();
    return {};
  }
  // `inner` must not be null here; optional() sets it. An optional path comes out as
  // {"optional":{"type":"PATH"}}.
  Result<> operator()(const Optional& form) const {
    out.begin_object();
    QTRY(out.key("optional"));
    QTRY(write_values_description(out, *form.inner));
    out.end_object();
    return {};
  }
  // A bare string, to be told apart from a Type whose hint is Unknown, which is written as
  // {"type":"UNKNOWN"}.
  Result<> operator()(const Unknown& /*form*/) const { return out.string("unknown"); }

  Result<> member(std::string_view key, const std::vector<std::string>& texts) const {
    out.begin_object();
    QTRY(out.key(key));
    QTRY(write_strings(out, texts));
    out.end_object();
    return {};
  }
};

// The visitor has no catch-all, so a form added to the variant without its own operator fails to
// compile instead of being left out of the output.
Result<> write_values_description(Writer& out, const ValuesDescription& description) {
  return std::visit(FormWriter{out}, description.form);
}

// Each flag gets the same four keys; a missing long or short name is written as null, so readers
// need not test whether the key exists.
Result<> write_flags(Writer& out, const std::vector<FlagDescription>& flags) {
  out.begin_array();
  for (const FlagDescription& flag : flags) {
    out.begin_object();
    QTRY(out.key("name"));
    QTRY(out.string(flag.name));
    QTRY(out.key("long"));
    if (flag.long_name)
      QTRY(out.string(*flag.long_name));
    else
      out.null();
    QTRY(out.key("short"));
    // The short name is a single char without a terminator, hence the view of explicit length 1
    // over it.
    if (flag.short_name)
      QTRY(out.string(std::string_view(&*flag.short_name, 1)));
    else
      out.null();
    QTRY(out.key("values"));
    QTRY(write_values_list(out, flag.values));
    out.end_object();
  }
  out.end_array();
  return {};
}

Result<> write_arguments(Writer& out, const std::vector<ArgumentDescription>& arguments) {
  out.begin_array();
  for (const ArgumentDescription& argument : arguments) {
    out.begin_object();
    QTRY(out.key("name"));
    QTRY(out.string(argument.name));
    QTRY(out.key("values"));
    QTRY(write_values_list(out, argument.values));
    out.end_object();
  }
  out.end_array();
  return {};
}

// Calls itself for the nested subcommands; a command without any ends the recursion with an empty
// array.
Result<> write_subcommands(Writer& out, const std::vector<SubcommandDescription>& subcommands) {
  out.begin_array();
  for (const SubcommandDescription& sub : subcommands) {
    out.begin_object();
    QTRY(out.key("name"));
    QTRY(out.string(sub.name));
    QTRY(out.key("flags"));
    QTRY(write_flags(out, sub.flags));
    QTRY(out.key("arguments"));
    QTRY(write_arguments(out, sub.arguments));
    QTRY(out.key("subcommands"));
    QTRY(write_subcommands(out, sub.subcommands));
    out.end_object();
  }
  out.end_array();
  return {};
}

}  // namespace

// Compares the descriptions pointed to, so separately built but equal values are equal. When
// either pointer is null they are equal only if both are, and nothing is dereferenced.
bool operator==(const Optional& a, const Optional& b) {
  if (!a.inner || !b.inner)
    return a.inner == b.inner;
  return *a.inner == *b.inner;
}

std::string_view hint_name(ValueTypeHint hint) {
  for (const auto& [value, name] : kHintNames)
    if (value == hint)
      return name;
  return "UNKNOWN";
}

ValuesDescription possible(std::vector<std::string> values) {
  return Possible{std::move(values)};
}

ValuesDescription type(ValueTypeHint hint) {
  return Type{hint};
}

// A description can contain another, so the inner one sits behind a pointer. Copies share it,
// which cannot be noticed because it is const.
ValuesDescription optional(ValuesDescription inner) {
  return Optional{std::make_shared<const ValuesDescription>(std::move(inner))};
}

std::string dashed_name(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// A well-formed string that is not in the table gives Unknown and is no error; JSON of another
// type, or anything left after the string, is one.
Result<ValueTypeHint> parse_value_type_hint(std::string_view json) {
  json_reader::Reader reader(json);
  const std::string name = QTRY(reader.read_string());
  QTRY(reader.finish());
  for (const auto& [value, hint_text] : kHintNames)
    if (hint_text == name)
      return value;
  return ValueTypeHint::Unknown;
}

// A record in `extras` overrides the built-in names and is returned as it stands: it is not
// wrapped for Optionality::Optional, so it has to carry its own Optional form if one is wanted.
Result<ValuesDescription> value_type_from_name(std::string_view value_name,
                                               std::span<const DescriptionExtra> extras,
                                               Optionality optionality) {
  if (const ValueName* record = find_value_name(extras, value_name))
    return record->values;
  // The quotes turn the bare name into the JSON string that the parser expects: PATH gives the
  // Path hint, and a name missing from the table, such as LEVEL, gives Unknown.
  const std::string quoted = "\"" + std::string(value_name) + "\"";
  Result<ValueTypeHint> hint = parse_value_type_hint(quoted);
  if (!hint) {
    return failf("Deserialisation with fall back should never fail. Failed on '{}' with: {}", value_name,
                 hint.error().message());
  }
  ValuesDescription description = type(*hint);
  if (optionality == Optionality::Optional)
    return optional(std::move(description));
  return description;
}

// The first source that applies decides: a switch has no values, then come the listed possible
// values, then the value names, and last the Unknown hint.
Result<std::vector<ValuesDescription>> describe_values(const Arg& arg,
                                                       std::span<const DescriptionExtra> extras) {
  if (arg.is_switch())
    return std::vector<ValuesDescription>();
  // A list without an upper bound (a positional taking every remaining word) is described as one value.
  const std::size_t copies = arg.max_values().value_or(0);
  // Only a positional can be Optional. An option that may be left out still counts as Required
  // here, because this describes the value that follows once the option is given.
  const Optionality optionality =
      arg.is_positional() && !arg.is_required() ? Optionality::Optional : Optionality::Required;

  if (!arg.get_possible_values().empty()) {
    std::vector<std::string> texts;
    for (const cli_model::PossibleValue& value : arg.get_possible_values()) {
      texts.push_back(value.name);
      // Aliases are listed right after their name and look like further values; the output does
      // not tell them apart.
      texts.insert(texts.end(), value.aliases.begin(), value.aliases.end());
    }
    ValuesDescription description = possible(std::move(texts));
    if (optionality == Optionality::Optional)
      description = optional(std::move(description));
    // An upper bound of 3 gives three equal descriptions; no bound counts as 0 and is raised to
    // one, so that the possible values are not lost.
    return std::vector<ValuesDescription>(std::max<std::size_t>(copies, 1), description);
  }

  const std::vector<std::string> value_names = arg.get_value_names();
  // Here the number of names sets the number of descriptions, and `copies` plays no part: two
  // names give two entries even without an upper bound.
  if (!value_names.empty()) {
    std::vector<ValuesDescription> out;
    out.reserve(value_names.size());
    for (const std::string& value_name : value_names)
      out.push_back(QTRY(value_type_from_name(value_name, extras, optionality)));
    return out;
  }
  // Without an upper bound this list is empty, since `copies` is then 0 and is not raised to one
  // as above.
  return std::vector<ValuesDescription>(copies, type(ValueTypeHint::Unknown));
}

// An empty optional means that the argument is positional and belongs in the argument list; it is
// not a failure.
Result<std::optional<FlagDescription>> describe_arg(std::span<const DescriptionExtra> extras,
                                                    const Arg& arg) {
  if (arg.is_positional())
    return std::optional<FlagDescription>();
  FlagDescription flag;
  flag.name = dashed_name(arg.id());
  flag.long_name = arg.get_long();
  flag.short_name = arg.get_short();
  // A Flag record replaces the derived values completely, so it can also give values to a switch
  // or an empty list to an option.
  if (const Flag* record = find_flag(extras, arg.id()))
    flag.values = record->values;
  else
    flag.values = QTRY(describe_values(arg, extras));
  return flag;
}

// Keeps the order of declaration, leaves out hidden arguments and puts the built-in flags last,
// version before help.
Result<std::vector<FlagDescription>> describe_flags(const std::vector<Arg>& args, VersionFlag version,
                                                    HelpFlag help, std::span<const DescriptionExtra> extras) {
  std::vector<FlagDescription> out;
  for (const Arg& arg : args) {
    if (arg.is_hidden())
      continue;
    if (std::optional<FlagDescription> flag = QTRY(describe_arg(extras, arg)))
      out.push_back(std::move(*flag));
  }
  if (version == VersionFlag::Add)
    out.push_back(builtin_flag("version"));
  if (help == HelpFlag::Add)
    out.push_back(builtin_flag("help"));
  return out;
}

// Subcommands get no built-in version flag, even when they have a version; only describe_command
// decides to add one. The help flag follows each command's own setting.
Result<SubcommandDescription> describe_subcommand(const Command& command,
                                                  std::span<const DescriptionExtra> extras) {
  SubcommandDescription out;
  out.name = command.name();
  out.flags = QTRY(describe_flags(command.args(), VersionFlag::Omit, help_flag_of(command), extras));
  out.arguments = QTRY(describe_positionals(command, extras));
  out.subcommands = QTRY(describe_subcommands(command, extras));
  return out;
}

// Takes `extras` by value because the Argument records are emptied into the result.
Result<CliDescription> describe_command(const Command& command, std::vector<DescriptionExtra> extras) {
  CliDescription out;
  out.arguments = QTRY(describe_positionals(command, extras));
  // Each record goes to the front, so records A and B before a positional P end up as B, A, P.
  // Moving out of them does not disturb the later steps, whose lookups in `extras` read only
  // ValueName and Flag records.
  for (DescriptionExtra& extra : extras) {
    if (auto* record = std::get_if<Argument>(&extra))
      out.arguments.insert(out.arguments.begin(), {std::move(record->name), std::move(record->values)});
  }
  // The flag is listed only when the command has a version and has not switched the flag off;
  // either condition alone is not enough.
  const bool version = command.get_version().has_value() && !command.is_set(Setting::DisableVersionFlag);
  out.flags = QTRY(describe_flags(command.args(), version ? VersionFlag::Add : VersionFlag::Omit,
                                  help_flag_of(command), extras));
  out.subcommands = QTRY(describe_subcommands(command, extras));
  out.allow_external_subcommands = command.is_set(Setting::AllowExternalSubcommands);
  return out;
}

// Builds the whole description first, so an error in it comes before any writing. `text` receives
// what the writer puts out and is returned only after the outer object is closed.
Result<std::string> describe_command_json(const Command& command, std::vector<DescriptionExtra> extras) {
  const CliDescription description = QTRY(describe_command(command, std::move(extras)));
  std::string text;
  Writer out(text, json_text::Style::Pretty);
  out.begin_object();
  QTRY(out.key("flags"));
  QTRY(write_flags(out, description.flags));
  QTRY(out.key("arguments"));
  QTRY(write_arguments(out, description.arguments));
  QTRY(out.key("subcommands"));
  QTRY(write_subcommands(out, description.subcommands));
  QTRY(out.key("allow_external_subcommands"));
  out.boolean(description.allow_external_subcommands);
  out.end_object();
  return text;
}

}  // namespace quendal::cli_json
