// Declaring commands and arguments, reading parse results, and the text helpers of the parser.
#include <algorithm>
#include <cstdlib>
#include <quendal/common/cli_model.hpp>

#include "cli_model_detail.hpp"

namespace quendal::cli_model {

namespace {

// Changes ASCII letters only, whatever the locale; digits, "_" and the bytes of multi-byte
// characters stay as they are.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void push_unique(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end())
    list.push_back(std::move(item));
}

}  // namespace

// The returned function looks the variable up at each call instead of keeping a snapshot. An unset
// variable gives nothing, whereas one set to empty text gives an empty string.
Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read at start-up
    if (value == nullptr)
      return std::nullopt;
    // Copied because the buffer that getenv returns may change when the environment is modified.
    return std::string(value);
  };
}

// ---- Arg ----

Arg::Arg(std::string id) : id_(std::move(id)) {}

Arg Arg::flag(std::string id, std::string long_name) {
  Arg arg(std::move(id));
  arg.long_ = std::move(long_name);
  arg.action_ = ArgAction::SetTrue;
  return arg;
}

// Leaves the action at its default; an option that may be repeated needs action(ArgAction::Append)
// as well.
Arg Arg::option(std::string id, std::string long_name) {
  Arg arg(std::move(id));
  arg.long_ = std::move(long_name);
  return arg;
}

Arg& Arg::long_name(std::string name) {
  long_ = std::move(name);
  return *this;
}
Arg& Arg::short_name(char name) {
  short_ = name;
  return *this;
}
Arg& Arg::visible_alias(std::string long_name) {
  visible_aliases_.push_back(std::move(long_name));
  return *this;
}
Arg& Arg::hidden_alias(std::string long_name) {
  hidden_aliases_.push_back(std::move(long_name));
  return *this;
}
// Replaces the whole list, as value_names does, so the last of such calls wins.
Arg& Arg::value_name(std::string name) {
  value_names_ = {std::move(name)};
  return *this;
}
Arg& Arg::value_names(std::vector<std::string> names) {
  value_names_ = std::move(names);
  return *this;
}
Arg& Arg::action(ArgAction action) {
  action_ = action;
  return *this;
}
// A count of 0 becomes 1; an argument without values is a switch (SetTrue) instead. max_values
// uses this count only for ArgAction::Set.
Arg& Arg::num_values(std::size_t count) {
  num_values_ = std::max<std::size_t>(count, 1);
  return *this;
}
Arg& Arg::required(bool required) {
  required_ = required;
  return *this;
}
Arg& Arg::default_value(std::string value) {
  default_ = std::move(value);
  return *this;
}
Arg& Arg::possible_values(std::vector<PossibleValue> values) {
  possible_values_ = std::move(values);
  return *this;
}
Arg& Arg::case_rule(CaseRule rule) {
  case_rule_ = rule;
  return *this;
}
Arg& Arg::env(std::string variable) {
  env_ = std::move(variable);
  return *this;
}
Arg& Arg::global(bool global) {
  global_ = global;
  return *this;
}
Arg& Arg::hidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}
Arg& Arg::help(std::string text) {
  help_ = std::move(text);
  return *this;
}
Arg& Arg::long_help(std::string text) {
  long_help_ = std::move(text);
  return *this;
}
Arg& Arg::heading(std::string heading) {
  heading_ = std::move(heading);
  return *this;
}
Arg& Arg::value_kind(ValueKind kind) {
  kind_ = kind;
  return *this;
}
Arg& Arg::parser(ValueParser parser) {
  parser_ = std::move(parser);
  return *this;
}
Arg& Arg::conflicts_with(std::string id) {
  conflicts_.push_back(std::move(id));
  return *this;
}
Arg& Arg::requires_if(std::string value, std::string id) {
  requires_if_.emplace_back(std::move(value), std::move(id));
  return *this;
}
// Only notes the name. Command::arg does the joining, so this has to be called before the argument
// is handed to its command.
Arg& Arg::group(std::string group_name) {
  groups_.push_back(std::move(group_name));
  return *this;
}

// Falls back to the id in upper case, so the list is never empty: an argument "log_level" without
// value names shows as LOG_LEVEL.
std::vector<std::string> Arg::get_value_names() const {
  if (!value_names_.empty())
    return value_names_;
  return {upper(id_)};
}

// Nothing means no upper limit.
std::optional<std::size_t> Arg::max_values() const {
  switch (action_) {
    case ArgAction::SetTrue:
      return 0;
    case ArgAction::Set:
      return num_values_;
    case ArgAction::OptionalValue:
      return 1;
    case ArgAction::Append:
      // A positional argument collects values without limit, while an option takes one per
      // occurrence and grows by being repeated.
      if (is_positional())
        return std::nullopt;
      return 1;
  }
  return std::nullopt;
}

// ---- ArgGroup ----

ArgGroup& ArgGroup::member(std::string id) {
  // An id already in the group is ignored, so an argument may be named both here and through
  // Arg::group.
  push_unique(members_, std::move(id));
  return *this;
}
ArgGroup& ArgGroup::required(bool required) {
  required_ = required;
  return *this;
}
ArgGroup& ArgGroup::multiple(bool multiple) {
  multiple_ = multiple;
  return *this;
}
ArgGroup& ArgGroup::conflicts_with(std::string id) {
  conflicts_.push_back(std::move(id));
  return *this;
}

// ---- Command ----

Command::Command(std::string name) : name_(std::move(name)) {}

Command& Command::usage_name(std::string name) {
  usage_name_ = std::move(name);
  return *this;
}
Command& Command::about(std::string text) {
  about_ = std::move(text);
  return *this;
}
Command& Command::after_help(std::string text) {
  after_help_ = std::move(text);
  return *this;
}
Command& Command::visible_alias(std::string name) {
  visible_aliases_.push_back(std::move(name));
  return *this;
}
Command& Command::hidden_alias(std::string name) {
  hidden_aliases_.push_back(std::move(name));
  return *this;
}
Command& Command::version(std::string text) {
  version_ = std::move(text);
  return *this;
}
Command& Command::setting(Setting setting) {
  // Settings are bits that accumulate; no method here clears one again. Global ones go into a mask
  // of their own, so that child levels can inherit those alone.
  settings_ |= static_cast<unsigned>(setting);
  return *this;
}
Command& Command::global_setting(Setting setting) {
  global_settings_ |= static_cast<unsigned>(setting);
  return *this;
}
Command& Command::next_help_heading(std::optional<std::string> heading) {
  current_heading_ = std::move(heading);
  return *this;
}

// Completes the argument from the command's state and stores it by value. Names, groups and
// heading must be set beforehand, since later changes to the caller's object do not reach the
// stored one.
Command& Command::arg(Arg arg) {
  if (!arg.heading_ && current_heading_)
    arg.heading_ = current_heading_;
  // Options share one counter with the subcommands, while positional arguments are numbered among
  // themselves: the third positional gets 2, however many options stand between.
  if (!arg.is_positional())
    arg.display_order_ = next_display_order_++;
  else
    arg.display_order_ = static_cast<std::size_t>(
        std::count_if(args_.begin(), args_.end(), [](const Arg& a) { return a.is_positional(); }));
  // Runs before the argument is moved into args_, because its id and group names are still needed.
  // An unknown group is created here, and a later group() call with that name merges into it.
  for (const std::string& name : arg.groups_) {
    auto it =
        std::find_if(groups_.begin(), groups_.end(), [&](const ArgGroup& g) { return g.name_ == name; });
    if (it == groups_.end())
      it = groups_.insert(groups_.end(), ArgGroup(name));
    it->member(arg.id_);
  }
  args_.push_back(std::move(arg));
  return *this;
}

// Declaring a group again unites members and conflicts, but takes `required` and `multiple` from
// the newer declaration, even where that one left them at their defaults.
Command& Command::group(ArgGroup group) {
  auto it =
      std::find_if(groups_.begin(), groups_.end(), [&](const ArgGroup& g) { return g.name_ == group.name_; });
  if (it == groups_.end()) {
    groups_.push_back(std::move(group));
    return *this;
  }
  it->required_ = group.required_;
  it->multiple_ = group.multiple_;
  for (const std::string& member : group.members_)
    push_unique(it->members_, member);
  for (const std::string& conflict : group.conflicts_)
    push_unique(it->conflicts_, conflict);
  return *this;
}

// Stores the subcommand by value, so it has to be filled in before this call, and overwrites its
// display order with the parent's next number.
Command& Command::subcommand(Command command) {
  command.display_order_ = next_display_order_++;
  subcommands_.push_back(std::move(command));
  return *this;
}

// Sees only what was set on this command itself; settings inherited from a parent are found in
// detail::Level::settings.
bool Command::is_set(Setting setting) const {
  return ((settings_ | global_settings_) & static_cast<unsigned>(setting)) != 0;
}

// Searches this command alone, so a parent's global argument is not found. The pointer leads into
// args_, and a later arg() call can invalidate it.
const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& arg : args_)
    if (arg.id() == id)
      return &arg;
  return nullptr;
}

const ArgGroup* Command::find_group(std::string_view name) const {
  for (const ArgGroup& group : groups_)
    if (group.name() == name)
      return &group;
  return nullptr;
}

// Aliases, visible or hidden, count like the name itself; when two subcommands share a name, the
// one declared first wins.
const Command* Command::find_subcommand(std::string_view name) const {
  for (const Command& sub : subcommands_) {
    if (sub.name_ == name)
      return &sub;
    for (const auto* aliases : {&sub.visible_aliases_, &sub.hidden_aliases_})
      if (std::find(aliases->begin(), aliases->end(), name) != aliases->end())
        return &sub;
  }
  return nullptr;
}

// ---- Matches ----

Matches::~Matches() = default;

const Matches::Entry* Matches::entry(std::string_view id) const {
  for (const Entry& e : entries_)
    if (e.id == id)
      return &e;
  return nullptr;
}

Matches::Entry* Matches::mutable_entry(std::string_view id) {
  for (Entry& e : entries_)
    if (e.id == id)
      return &e;
  return nullptr;
}

// Does not check for duplicates: a second entry with the same id would never be found, since both
// lookups return the first.
Matches::Entry& Matches::add_entry(std::string id, ArgAction action) {
  Entry& e = entries_.emplace_back();
  e.id = std::move(id);
  e.action = action;
  return e;
}

// True only when the command line or the environment supplied the argument. An unknown id gives
// false, not an error.
bool Matches::contains(std::string_view id) const {
  const Entry* e = entry(id);
  return e != nullptr && (e->source == ValueSource::CommandLine || e->source == ValueSource::EnvVariable);
}

// Absent covers both an argument that was not given and an id that does not exist; typed_entry
// tells the two apart.
ValueSource Matches::source(std::string_view id) const {
  const Entry* e = entry(id);
  return e == nullptr ? ValueSource::Absent : e->source;
}

Error Matches::mismatch(std::string_view id, std::string_view why) {
  return Error(fmt::format("Mismatch between definition and access of `{}`. {}", id, why));
}

// A successful result is never null, so callers need to check only for the error.
Result<const Matches::Entry*> Matches::typed_entry(std::string_view id) const {
  const Entry* e = entry(id);
  if (e == nullptr)
    return std::unexpected(mismatch(id, "Unknown argument id."));
  return e;
}

// Relies on an entry existing even for a switch that was not given: an entry with source Absent
// reads as false, whereas a missing entry is an error.
Result<bool> Matches::flag(std::string_view id) const {
  const Entry* e = entry(id);
  if (e == nullptr)
    return failf("The following required argument was not provided: {}", id);
  if (e->action != ArgAction::SetTrue)
    return std::unexpected(mismatch(id, "The argument takes values; it is not a switch."));
  return e->source != ValueSource::Absent;
}

std::vector<std::string> Matches::raw_values(std::string_view id) const {
  const Entry* e = entry(id);
  return e == nullptr ? std::vector<std::string>() : e->raw;
}

std::vector<std::size_t> Matches::indices(std::string_view id) const {
  const Entry* e = entry(id);
  return e == nullptr ? std::vector<std::size_t>() : e->indices;
}

// The held matches decide, not the name, so the name may be empty text and still be reported. The
// pointer is into this object and should not be kept across remove_subcommand or set_subcommand.
const std::string* Matches::subcommand_name() const {
  return subcommand_ ? &subcommand_name_ : nullptr;
}

const Matches* Matches::subcommand_matches() const {
  return subcommand_.get();
}

Matches* Matches::subcommand_matches() {
  return subcommand_.get();
}

std::optional<std::pair<std::string, Matches>> Matches::remove_subcommand() {
  if (!subcommand_)
    return std::nullopt;
  // Both parts are moved out before the reset destroys the emptied object. A moved-from string has
  // no defined content, hence the clear below.
  std::pair<std::string, Matches> out(std::move(subcommand_name_), std::move(*subcommand_));
  subcommand_.reset();
  subcommand_name_.clear();
  return out;
}

// Replaces any earlier subcommand together with its matches. The returned object lives on the
// heap, so the reference holds until the subcommand is replaced, removed or destroyed.
Matches& Matches::set_subcommand(std::string name) {
  subcommand_name_ = std::move(name);
  subcommand_ = std::make_unique<Matches>();
  return *subcommand_;
}

// ---- helpers shared with the parser and the help writer ----

namespace detail {

// Keeps a pointer to the command, not a copy, so the command must outlive the level.
Level root_level(const Command& command) {
  Level level;
  level.command = &command;
  level.usage_name = command.get_usage_name();
  level.settings = command.own_settings() | command.global_settings();
  return level;
}

// Leaves out the parent's own non-global settings. For example, DisableHelpSubcommand set with
// global_setting on the root reaches each level below, but set with setting it would stay at the
// root.
unsigned child_settings(const Level& parent, const Command& child) {
  return parent.inherited_globals | parent.command->global_settings() | child.own_settings() |
         child.global_settings();
}

// Goes one step down the command tree. The usage name grows by the child's name, so "tool" and
// "help" give "tool help". Global arguments are gathered from the outermost command inwards, as
// pointers into each command's list, so commands must be complete before levels are built.
Level child_level(const Level& parent, const Command& child) {
  Level level;
  level.command = &child;
  level.usage_name = parent.usage_name + " " + child.name();
  level.inherited = parent.inherited;
  for (const Arg& arg : parent.command->args())
    if (arg.is_global())
      level.inherited.push_back(&arg);
  // The child's own global settings are not included here; they join when a level below the child
  // is made.
  level.inherited_globals = parent.inherited_globals | parent.command->global_settings();
  level.settings = child_settings(parent, child);
  return level;
}

std::string expand_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The step varies, three bytes for a marker and one otherwise: "a{n}b" becomes an "a", a line
  // break and a "b". Near the end substr returns a shorter piece, which cannot equal the marker,
  // so an unfinished "{n" is copied as it stands.
  for (std::size_t pos = 0; pos < text.size();) {
    if (text.substr(pos, 3) == "{n}") {
      out.push_back('\n');
      pos += 3;
    } else {
      out.push_back(text[pos++]);
    }
  }
  return out;
}

}  // namespace detail

}  // namespace quendal::cli_model
