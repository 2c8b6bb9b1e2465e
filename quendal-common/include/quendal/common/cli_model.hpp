// A declarative command-line model (commands, arguments, groups) with its own parser, help pages and
// usage errors. One definition drives parsing, help and the machine-readable description of a command line.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quendal::cli_model {

// How an argument takes its values.
enum class ArgAction {
  SetTrue,        // a switch: takes no value, true when given
  Set,            // `num_values` values (normally one) per occurrence; may occur once
  Append,         // one value per occurrence, repeatable; as a positional: every remaining positional word
  OptionalValue,  // zero or one value: absent, given bare, or given with a value
};

// What a value text must be before it is converted.
enum class ValueKind {
  Text,  // valid UTF-8, possibly empty
  Path,  // any bytes but not empty; converted to std::filesystem::path by default
};

enum class CaseRule { Exact, IgnoreAsciiCase };

struct PossibleValue {
  std::string name;
  std::vector<std::string> aliases;
  bool hidden = false;  // accepted but not listed on help pages
};

// A converted value of any type. Not a bare std::any: inside std::expected, std::any's
// constructor from anything makes the library's constructor constraints depend on themselves.
class ParsedValue {
 public:
  template <class T>
  static ParsedValue of(T value) {
    return ParsedValue(Tag{}, std::any(std::move(value)));
  }
  std::any take() && { return std::move(value_); }

 private:
  struct Tag {};
  ParsedValue(Tag /*tag*/, std::any value) : value_(std::move(value)) {}
  std::any value_;
};

// Turns one value text into the program's value; the error message goes into the usage error.
using ValueParser = std::function<Result<ParsedValue>(std::string_view)>;

// A ValueParser from a function giving `Result<T>`.
template <class T, class F>
ValueParser typed_parser(F fn) {
  return [fn = std::move(fn)](std::string_view text) -> Result<ParsedValue> {
    Result<T> value = fn(text);
    if (!value)
      return std::unexpected(std::move(value).error());
    return ParsedValue::of(std::move(*value));
  };
}

// Looks an environment variable up; the process environment unless a caller (a test) supplies another.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment process_environment();

// An option (with a long or short name) or a positional argument (with neither).
class Arg {
 public:
  // A positional argument taking one value; `long_name` or `short_name` make it an option.
  explicit Arg(std::string id);
  static Arg flag(std::string id, std::string long_name);
  static Arg option(std::string id, std::string long_name);
  static Arg positional(std::string id) { return Arg(std::move(id)); }

  Arg& long_name(std::string name);
  Arg& short_name(char name);
  Arg& visible_alias(std::string long_name);
  Arg& hidden_alias(std::string long_name);
  // Names shown for the values; the default is the id in capitals.
  Arg& value_name(std::string name);
  Arg& value_names(std::vector<std::string> names);
  Arg& action(ArgAction action);
  // Values taken by one occurrence of a `Set` option.
  Arg& num_values(std::size_t count);
  Arg& required(bool required = true);
  Arg& default_value(std::string value);
  Arg& possible_values(std::vector<PossibleValue> values);
  Arg& case_rule(CaseRule rule);
  // The variable that supplies the value when the option is absent, checked by the same rules.
  Arg& env(std::string variable);
  // Accepted on this command and on every subcommand below it; the value belongs to this command.
  Arg& global(bool global = true);
  Arg& hidden(bool hidden = true);
  // "{n}" in a help text is shown as a line break.
  Arg& help(std::string text);
  Arg& long_help(std::string text);
  Arg& heading(std::string heading);
  Arg& value_kind(ValueKind kind);
  Arg& parser(ValueParser parser);
  // `id` names an argument or a group of the same command.
  Arg& conflicts_with(std::string id);
  // When a value of this argument equals `value` (by its case rule), argument or group `id` is required.
  Arg& requires_if(std::string value, std::string id);
  Arg& group(std::string group_name);

  const std::string& id() const { return id_; }
  const std::optional<std::string>& get_long() const { return long_; }
  std::optional<char> get_short() const { return short_; }
  bool is_positional() const { return !long_ && !short_; }
  const std::vector<std::string>& visible_aliases() const { return visible_aliases_; }
  const std::vector<std::string>& hidden_aliases() const { return hidden_aliases_; }
  std::vector<std::string> get_value_names() const;
  ArgAction get_action() const { return action_; }
  bool is_switch() const { return action_ == ArgAction::SetTrue; }
  std::size_t get_num_values() const { return num_values_; }
  // The most values one occurrence takes; none for a positional list.
  std::optional<std::size_t> max_values() const;
  bool is_required() const { return required_; }
  const std::optional<std::string>& get_default() const { return default_; }
  const std::vector<PossibleValue>& get_possible_values() const { return possible_values_; }
  CaseRule get_case_rule() const { return case_rule_; }
  const std::optional<std::string>& get_env() const { return env_; }
  bool is_global() const { return global_; }
  bool is_hidden() const { return hidden_; }
  const std::string& get_help() const { return help_; }
  const std::string& get_long_help() const { return long_help_; }
  const std::optional<std::string>& get_heading() const { return heading_; }
  ValueKind get_value_kind() const { return kind_; }
  const ValueParser& get_parser() const { return parser_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  const std::vector<std::pair<std::string, std::string>>& conditional_requirements() const {
    return requires_if_;
  }
  const std::vector<std::string>& groups() const { return groups_; }
  // Position among the options and subcommands of its command (positionals are numbered apart).
  std::size_t display_order() const { return display_order_; }

 private:
  friend class Command;
  std::string id_;
  std::optional<std::string> long_;
  std::optional<char> short_;
  std::vector<std::string> visible_aliases_, hidden_aliases_, value_names_;
  ArgAction action_ = ArgAction::Set;
  std::size_t num_values_ = 1;
  bool required_ = false, global_ = false, hidden_ = false;
  std::optional<std::string> default_, env_, heading_;
  std::vector<PossibleValue> possible_values_;
  CaseRule case_rule_ = CaseRule::Exact;
  std::string help_, long_help_;
  ValueKind kind_ = ValueKind::Text;
  ValueParser parser_;
  std::vector<std::string> conflicts_, groups_;
  std::vector<std::pair<std::string, std::string>> requires_if_;
  std::size_t display_order_ = 0;
};

// A named set of arguments of one command.
class ArgGroup {
 public:
  explicit ArgGroup(std::string name) : name_(std::move(name)) {}
  ArgGroup& member(std::string id);
  // At least one member must be given.
  ArgGroup& required(bool required = true);
  // With false, at most one member may be given.
  ArgGroup& multiple(bool multiple);
  ArgGroup& conflicts_with(std::string id);

  const std::string& name() const { return name_; }
  const std::vector<std::string>& members() const { return members_; }
  bool is_required() const { return required_; }
  bool allows_multiple() const { return multiple_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }

 private:
  friend class Command;
  std::string name_;
  std::vector<std::string> members_, conflicts_;
  bool required_ = false, multiple_ = true;
};

enum class Setting : unsigned {
  Hidden = 1U << 0,                    // left out of the parent's help page and description
  DisableHelpFlag = 1U << 1,           // no -h/--help on this command
  DisableVersionFlag = 1U << 2,        // no --version/-V even with a version text
  AllowExternalSubcommands = 1U << 3,  // an unknown subcommand name takes the rest of the command line
  DisableHelpSubcommand = 1U << 4,     // recorded for the description; this parser never adds one
};

class Command {
 public:
  explicit Command(std::string name);

  // The name shown in usage lines (e.g. "quendal toolchain-manager"); the command name by default.
  Command& usage_name(std::string name);
  Command& about(std::string text);
  Command& after_help(std::string text);
  Command& visible_alias(std::string name);
  Command& hidden_alias(std::string name);
  Command& hidden() { return setting(Setting::Hidden); }
  // A version text adds -V/--version, which prints "{name} {version}".
  Command& version(std::string text);
  Command& setting(Setting setting);
  // The setting for this command and every subcommand below it.
  Command& global_setting(Setting setting);
  // Heading of the options added from now on that have none of their own; nullopt: the default.
  Command& next_help_heading(std::optional<std::string> heading);
  Command& arg(Arg arg);
  // A group of that name gains these members and takes these rules.
  Command& group(ArgGroup group);
  Command& subcommand(Command command);

  const std::string& name() const { return name_; }
  const std::string& get_usage_name() const { return usage_name_.empty() ? name_ : usage_name_; }
  const std::string& get_about() const { return about_; }
  const std::string& get_after_help() const { return after_help_; }
  const std::vector<std::string>& visible_aliases() const { return visible_aliases_; }
  const std::vector<std::string>& hidden_aliases() const { return hidden_aliases_; }
  const std::optional<std::string>& get_version() const { return version_; }
  // The setting is on as this command's own or global setting (not counting those of ancestors).
  bool is_set(Setting setting) const;
  unsigned own_settings() const { return settings_; }
  unsigned global_settings() const { return global_settings_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<ArgGroup>& groups() const { return groups_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }
  std::size_t display_order() const { return display_order_; }

  const Arg* find_arg(std::string_view id) const;
  const ArgGroup* find_group(std::string_view name) const;
  // The subcommand with this name or alias (visible or hidden).
  const Command* find_subcommand(std::string_view name) const;

 private:
  std::string name_, usage_name_, about_, after_help_;
  std::vector<std::string> visible_aliases_, hidden_aliases_;
  std::optional<std::string> version_, current_heading_;
  unsigned settings_ = 0, global_settings_ = 0;
  std::vector<Arg> args_;
  std::vector<ArgGroup> groups_;
  std::vector<Command> subcommands_;
  std::size_t next_display_order_ = 0, display_order_ = 0;
};

enum class ValueSource { Absent, Default, EnvVariable, CommandLine };

// The parse results of one command level.
class Matches {
 public:
  struct Entry {
    std::string id;
    ArgAction action = ArgAction::Set;
    ValueSource source = ValueSource::Absent;
    std::size_t occurrences = 0;
    std::vector<std::string> raw;      // value texts as given
    std::vector<std::any> values;      // converted values, one per raw value
    std::vector<std::size_t> indices;  // positions in the argument list, one per occurrence
  };

  Matches() = default;
  Matches(Matches&&) noexcept = default;
  Matches& operator=(Matches&&) noexcept = default;
  ~Matches();

  // The argument was given on the command line or by its environment variable.
  bool contains(std::string_view id) const;
  ValueSource source(std::string_view id) const;
  const Entry* entry(std::string_view id) const;

  // A switch: true when given.
  Result<bool> flag(std::string_view id) const;
  // The first converted value, or nullopt.
  template <class T>
  Result<std::optional<T>> one(std::string_view id) const;
  // The first converted value; an error when there is none.
  template <class T>
  Result<T> required(std::string_view id) const;
  template <class T>
  Result<std::vector<T>> all(std::string_view id) const;
  // Absent: nullopt; given bare: an empty inner optional; given with a value: the value.
  template <class T>
  Result<std::optional<std::optional<T>>> optional_value(std::string_view id) const;
  std::vector<std::string> raw_values(std::string_view id) const;
  std::vector<std::size_t> indices(std::string_view id) const;

  // The subcommand given (by its declared name, also when an alias was typed), or nullptr.
  const std::string* subcommand_name() const;
  const Matches* subcommand_matches() const;
  Matches* subcommand_matches();
  // Takes the subcommand and its matches out of these results.
  std::optional<std::pair<std::string, Matches>> remove_subcommand();

  // For the parser.
  Entry& add_entry(std::string id, ArgAction action);
  Entry* mutable_entry(std::string_view id);
  Matches& set_subcommand(std::string name);

 private:
  Result<const Entry*> typed_entry(std::string_view id) const;
  static Error mismatch(std::string_view id, std::string_view why);
  std::vector<Entry> entries_;
  std::string subcommand_name_;
  std::unique_ptr<Matches> subcommand_;
};

// The parser's own help or version display: print on standard output, exit status 0.
struct HelpDisplay {
  std::string text;
};

// A refused command line: print on standard error, exit status 2.
struct UsageError {
  std::string text;
};

using ParseOutcome = std::variant<Matches, HelpDisplay, UsageError>;

// Parses `args` (raw bytes, program path removed) against `command`.
ParseOutcome parse(const Command& command, std::vector<std::string> args);
ParseOutcome parse(const Command& command, std::vector<std::string> args, const Environment& env);

enum class HelpKind { Short, Long };

// The help page of the top-level command `command` (`-h` gives the short one, `--help` the long one).
std::string render_help(const Command& command, HelpKind kind);
std::string render_help(const Command& command, HelpKind kind, const Environment& env);

// A usage error of the top-level command `command` with the text `message` (no "error: " prefix).
std::string format_usage_error(const Command& command, std::string_view message);

template <class T>
Result<std::optional<T>> Matches::one(std::string_view id) const {
  const Entry* e = QTRY(typed_entry(id));
  if (e->values.empty())
    return std::optional<T>();
  const T* value = std::any_cast<T>(&e->values.front());
  if (value == nullptr)
    return std::unexpected(mismatch(id, "The value is not of the type asked for."));
  return std::optional<T>(*value);
}

template <class T>
Result<T> Matches::required(std::string_view id) const {
  if (entry(id) == nullptr)
    return failf("The following required argument was not provided: {}", id);
  std::optional<T> value = QTRY(one<T>(id));
  if (!value)
    return failf("The following required argument was not provided: {}", id);
  return std::move(*value);
}

template <class T>
Result<std::vector<T>> Matches::all(std::string_view id) const {
  const Entry* e = QTRY(typed_entry(id));
  std::vector<T> out;
  out.reserve(e->values.size());
  for (const std::any& any : e->values) {
    const T* value = std::any_cast<T>(&any);
    if (value == nullptr)
      return std::unexpected(mismatch(id, "The value is not of the type asked for."));
    out.push_back(*value);
  }
  return out;
}

template <class T>
Result<std::optional<std::optional<T>>> Matches::optional_value(std::string_view id) const {
  const Entry* e = QTRY(typed_entry(id));
  if (e->source == ValueSource::Absent)
    return std::optional<std::optional<T>>();
  std::optional<T> inner = QTRY(one<T>(id));
  return std::optional<std::optional<T>>(std::move(inner));
}

}  // namespace quendal::cli_model
