// The parser: matches an argument list against a command definition, then checks groups, conflicts and
// requirements.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <quendal/common/ascii.hpp>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/utf8.hpp>

#include "cli_model_detail.hpp"

namespace quendal::cli_model {

namespace {

using Stop = std::variant<HelpDisplay, UsageError>;
// Sorts behind every real position in the argument list, so an argument that was not typed is
// ordered after those that were.
constexpr std::size_t kNoIndex = SIZE_MAX;

// The argument's case rule governs its possible values and its conditional requirements alike,
// since both are compared here.
bool same_value(const Arg& arg, std::string_view a, std::string_view b) {
  return arg.get_case_rule() == CaseRule::IgnoreAsciiCase ? ascii::equal_ignoring_case(a, b) : a == b;
}

// Hidden values are accepted here although possible_list leaves them out of messages. A matching
// alias is not replaced by its main name: store keeps the text as typed.
bool is_possible(const Arg& arg, std::string_view text) {
  for (const PossibleValue& value : arg.get_possible_values()) {
    if (same_value(arg, value.name, text))
      return true;
    for (const std::string& alias : value.aliases)
      if (same_value(arg, alias, text))
        return true;
  }
  return false;
}

// Gives an empty string when there is no visible value, so callers can append the result to a
// message without a check.
std::string possible_list(const Arg& arg) {
  std::string out;
  for (const PossibleValue& value : arg.get_possible_values()) {
    if (value.hidden)
      continue;
    out += (out.empty() ? "" : ", ") + value.name;
  }
  return out.empty() ? out : fmt::format("\n  [possible values: {}]", out);
}

bool matches_long(const Arg& arg, std::string_view name) {
  if (arg.get_long() == name)
    return true;
  for (const auto* aliases : {&arg.visible_aliases(), &arg.hidden_aliases()})
    if (std::find(aliases->begin(), aliases->end(), name) != aliases->end())
      return true;
  return false;
}

// A following word serves as a value unless it looks like an option.
bool takes_as_value(std::string_view word) {
  // A lone dash and an empty word count as values. "-5" does not, so a negative number has to be
  // attached, as in "--offset=-5".
  return word.empty() || word.front() != '-' || word == "-";
}

ParseOutcome outcome_of(Stop&& stop) {
  if (auto* help = std::get_if<HelpDisplay>(&stop))
    return std::move(*help);
  return std::get<UsageError>(std::move(stop));
}

// One entered command level. The first frame is the root command and the last is the innermost
// subcommand, where words are currently matched. It points into the command definition, which must
// outlive the parser.
struct Frame {
  detail::Level level;
  // Not owned: points at Parser::root_ or at the subcommand matches nested inside the parent's. A
  // Parser must therefore stay where it was built while its frames are in use.
  Matches* matches = nullptr;
  std::vector<const Arg*> positionals;
  // Index into positionals of the one that receives the next plain word. It stays put on an Append
  // positional.
  std::size_t next_positional = 0;
  // Once set, later words at this level are no longer tried as subcommand names.
  bool positional_seen = false;
};

// Good for a single run: words are consumed through pos_, and run moves the collected matches out
// at the end.
class Parser {
 public:
  Parser(const Command& root, std::vector<std::string> args, const Environment& env)
      : env_(env), args_(std::move(args)) {
    enter(root);
  }

  ParseOutcome run();

 private:
  void enter(const Command& command);
  std::optional<Stop> long_option();
  std::optional<Stop> short_options();
  std::optional<Stop> positional();
  // `frame` is the level that defines the argument and `index` is the position of the word that
  // named it. `attached` is absent for "--name" but present and empty for "--name=".
  std::optional<Stop> take(const Arg& arg, std::size_t frame, std::optional<std::string_view> attached,
                           std::size_t index);
  // The value is recorded on `frame`, while an error shows the usage of `error_frame`. They differ
  // when a global option of the root is typed after a subcommand: the root keeps the value, the
  // subcommand's usage is shown.
  std::optional<Stop> store(const Arg& arg, std::size_t frame, std::size_t error_frame, std::string_view raw,
                            ValueSource source);
  std::optional<Stop> finish();
  std::optional<Stop> validate(std::size_t frame) const;
  // The frame index means something only when the pointer is not null.
  std::pair<const Arg*, std::size_t> find_long(std::string_view name) const;
  std::pair<const Arg*, std::size_t> find_short(char name) const;
  // The unknown-argument error, with a hint when an ancestor has that option but it is not global.
  Stop unknown(std::string_view shown, const std::function<bool(const Arg&)>& names_it) const;
  Stop error(std::size_t frame, std::string_view message) const {
    return UsageError{detail::usage_error(frames_[frame].level, message)};
  }
  Stop error(std::string_view message) const { return error(frames_.size() - 1, message); }
  // Help and version are returned as a Stop, so they end parsing before finish runs and missing
  // required arguments do not get in their way.
  Stop help(HelpKind kind) const { return HelpDisplay{detail::help_page(frames_.back().level, kind, env_)}; }
  Stop version() const {
    const Command& command = *frames_.back().level.command;
    return HelpDisplay{fmt::format("{} {}\n", command.name(), command.get_version().value_or(""))};
  }

  const Environment& env_;
  // Views of these strings are passed around during parsing, so the vector must not be changed
  // after construction.
  std::vector<std::string> args_;
  std::size_t pos_ = 0;
  // Set by the first "--" and kept across levels. From then on words are matched neither as
  // options nor as subcommand names.
  bool options_done_ = false;
  Matches root_;
  std::vector<Frame> frames_;
};

void Parser::enter(const Command& command) {
  Frame frame;
  if (frames_.empty()) {
    frame.level = detail::root_level(command);
    frame.matches = &root_;
  } else {
    frame.level = detail::child_level(frames_.back().level, command);
    // The child's matches live inside the parent's, so filling them through this pointer builds
    // the nested result that run returns from root_.
    frame.matches = &frames_.back().matches->set_subcommand(command.name());
  }
  // Entries are created up front for the whole command, which lets take, positional and store
  // dereference mutable_entry without a null check. Definition order also fixes the order in which
  // positionals are filled.
  for (const Arg& arg : command.args()) {
    frame.matches->add_entry(arg.id(), arg.get_action());
    if (arg.is_positional())
      frame.positionals.push_back(&arg);
  }
  // May reallocate frames_, so a reference to a Frame held by a caller is invalid after enter
  // returns.
  frames_.push_back(std::move(frame));
}

std::pair<const Arg*, std::size_t> Parser::find_long(std::string_view name) const {
  // Searches from the innermost level outwards, so a subcommand's own option hides a global one of
  // the same name. The innermost level offers its full set of options, its ancestors just their
  // global ones.
  for (std::size_t k = frames_.size(); k-- > 0;)
    for (const Arg& arg : frames_[k].level.command->args())
      if ((k + 1 == frames_.size() || arg.is_global()) && !arg.is_positional() && matches_long(arg, name))
        return {&arg, k};
  return {nullptr, 0};
}

std::pair<const Arg*, std::size_t> Parser::find_short(char name) const {
  for (std::size_t k = frames_.size(); k-- > 0;)
    for (const Arg& arg : frames_[k].level.command->args())
      if ((k + 1 == frames_.size() || arg.is_global()) && arg.get_short() == name)
        return {&arg, k};
  return {nullptr, 0};
}

Stop Parser::unknown(std::string_view shown, const std::function<bool(const Arg&)>& names_it) const {
  std::string message = fmt::format("unexpected argument '{}' found", utf8::to_lossy(shown));
  // Called after the lookup has failed, so a global option of an ancestor cannot turn up here; a
  // match in this loop is one that had to come before the subcommand. The innermost level is left
  // out because its options were already tried.
  for (std::size_t k = 0; k + 1 < frames_.size(); ++k)
    for (const Arg& arg : frames_[k].level.command->args())
      if (!arg.is_positional() && names_it(arg))
        return error(message + fmt::format("\n\n  tip: '{}' is accepted only before the subcommand name",
                                           utf8::to_lossy(shown)));
  return error(message);
}

std::optional<Stop> Parser::long_option() {
  const std::string_view word = args_[pos_];
  // Advances past the option first, so take finds pos_ at the word that may be its value.
  const std::size_t index = pos_++;
  std::string_view name = word.substr(2);
  std::optional<std::string_view> attached;
  // Splits at the first equals sign: "--define=a=b" gives the name "define" and the value "a=b".
  if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
    attached = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  // Defined arguments are tried before the built-in help and version flags, so a command can
  // supply its own "--help".
  if (auto [arg, frame] = find_long(name); arg != nullptr)
    return take(*arg, frame, attached, index);
  const detail::Level& level = frames_.back().level;
  const bool is_help = level.help_flag() && name == "help";
  const bool is_version = level.version_flag() && name == "version";
  if ((is_help || is_version) && attached)
    return error(fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                             utf8::to_lossy(*attached), name));
  if (is_help)
    return help(HelpKind::Long);
  if (is_version)
    return version();
  // Cuts the value and its equals sign off the word shown: for "--colr=red", 10 - 3 - 1 leaves the
  // 6 characters of "--colr".
  return unknown(attached ? word.substr(0, word.size() - attached->size() - 1) : word,
                 [&](const Arg& a) { return matches_long(a, name); });
}

std::optional<Stop> Parser::short_options() {
  const std::string_view word = args_[pos_];
  const std::size_t index = pos_++;
  // Walks a cluster letter by letter. In "-vofile", with v a switch and o taking a value, v is
  // recorded at j = 1, then o at j = 2 takes "file" and ends the walk.
  for (std::size_t j = 1; j < word.size(); ++j) {
    const char name = word[j];
    auto [arg, frame] = find_short(name);
    if (arg == nullptr) {
      const detail::Level& level = frames_.back().level;
      if (name == 'h' && level.help_flag())
        return help(HelpKind::Short);
      if (name == 'V' && level.version_flag())
        return version();
      return unknown(fmt::format("-{}", word.substr(j, 1)),
                     [&](const Arg& a) { return a.get_short() == name; });
    }
    std::string_view rest = word.substr(j + 1);
    if (arg->is_switch()) {
      // Hands "=..." to take as an attached value, so the user reads that the switch takes no
      // value. Otherwise the equals sign would be looked up as the next flag letter.
      if (!rest.empty() && rest.front() == '=')
        return take(*arg, frame, rest.substr(1), index);
      if (auto stop = take(*arg, frame, std::nullopt, index))
        return stop;
      continue;
    }
    std::optional<std::string_view> attached;
    if (!rest.empty()) {
      // Drops one equals sign, so "-o=file" and "-ofile" mean the same, and "-o=" supplies an
      // empty value instead of reading the next word.
      if (rest.front() == '=')
        rest.remove_prefix(1);
      attached = rest;
    }
    return take(*arg, frame, attached, index);
  }
  return std::nullopt;
}

std::optional<Stop> Parser::positional() {
  Frame& current = frames_.back();
  const std::string_view word = args_[pos_];
  const std::size_t index = pos_;
  // Subcommand names win over positionals, but just until this level has received a positional or
  // "--" was seen. After "--", a word that equals a subcommand name is taken as a positional.
  if (!options_done_ && !current.positional_seen) {
    if (const Command* sub = current.level.command->find_subcommand(word)) {
      ++pos_;
      // `current` may dangle after this call, hence the immediate return.
      enter(*sub);
      return std::nullopt;
    }
  }
  if (current.next_positional < current.positionals.size()) {
    const Arg& arg = *current.positionals[current.next_positional];
    // An Append positional is not stepped past, so it collects the remaining plain words of this
    // level.
    if (arg.get_action() != ArgAction::Append)
      ++current.next_positional;
    current.positional_seen = true;
    ++pos_;
    // Positionals do not go through take, so the source, occurrence count and index are recorded
    // here.
    Matches::Entry& e = *current.matches->mutable_entry(arg.id());
    e.source = ValueSource::CommandLine;
    ++e.occurrences;
    e.indices.push_back(index);
    return store(arg, frames_.size() - 1, frames_.size() - 1, word, ValueSource::CommandLine);
  }
  // Reached when no positional is left to fill. The word becomes the subcommand name and the rest
  // is stored unparsed under the empty id, options included: "tool -x 3" gives the subcommand
  // "tool" with raw values "-x" and "3" and 2 occurrences. No frame is pushed, so finish does not
  // check that level.
  if (current.level.has(Setting::AllowExternalSubcommands)) {
    Matches::Entry& e = current.matches->set_subcommand(std::string(word)).add_entry("", ArgAction::Append);
    e.source = ValueSource::CommandLine;
    for (++pos_; pos_ < args_.size(); ++pos_) {
      e.raw.push_back(args_[pos_]);
      e.values.emplace_back(args_[pos_]);
      e.indices.push_back(pos_);
    }
    e.occurrences = e.raw.size();
    return std::nullopt;
  }
  if (!options_done_ && !current.level.command->subcommands().empty() && current.positionals.empty())
    return error(fmt::format("unrecognized subcommand '{}'", utf8::to_lossy(word)));
  return error(fmt::format("unexpected argument '{}' found", utf8::to_lossy(word)));
}

std::optional<Stop> Parser::take(const Arg& arg, std::size_t frame, std::optional<std::string_view> attached,
                                 std::size_t index) {
  // The entry belongs to the level that defines the argument, so a global option given once before
  // and once after a subcommand counts as a repeat.
  Matches::Entry& e = *frames_[frame].matches->mutable_entry(arg.id());
  const std::string display = detail::arg_display(arg);
  // The source can serve as the "already given" test because environment and default values are
  // not filled in until finish.
  if (e.source == ValueSource::CommandLine && arg.get_action() != ArgAction::Append)
    return error(fmt::format("the argument '{}' cannot be used multiple times", display));
  // Marked before a value is known. An OptionalValue argument given bare thus ends up present with
  // no values, and finish does not replace it with its environment or default value.
  e.source = ValueSource::CommandLine;
  ++e.occurrences;
  e.indices.push_back(index);
  const std::size_t here = frames_.size() - 1;

  switch (arg.get_action()) {
    case ArgAction::SetTrue:
      if (attached)
        return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                 utf8::to_lossy(*attached), display));
      // A switch gets a boolean value but no raw text.
      e.values.emplace_back(true);
      return std::nullopt;
    case ArgAction::OptionalValue:
      if (attached)
        return store(arg, frame, here, *attached, ValueSource::CommandLine);
      // Stricter than takes_as_value: even a lone dash is left for the next match, since the value
      // may be omitted.
      if (pos_ < args_.size() && !args_[pos_].starts_with('-'))
        return store(arg, frame, here, args_[pos_++], ValueSource::CommandLine);
      return std::nullopt;
    case ArgAction::Set:
    case ArgAction::Append:
      break;
  }
  // Append takes one value per occurrence, so the configured number of values matters for Set
  // alone.
  const std::size_t wanted = arg.get_action() == ArgAction::Append ? 1 : arg.get_num_values();
  std::size_t given = 0;
  if (attached) {
    if (auto stop = store(arg, frame, here, *attached, ValueSource::CommandLine))
      return stop;
    ++given;
  }
  // An attached value counts towards the total: with two wanted, "--size=3 4" stores "3", then
  // "4". With three wanted, "--size 3 4 --json" stops at the next option and reports that 2 were
  // given.
  for (; given < wanted && pos_ < args_.size() && takes_as_value(args_[pos_]); ++given)
    if (auto stop = store(arg, frame, here, args_[pos_++], ValueSource::CommandLine))
      return stop;
  if (given == 0)
    return error(
        fmt::format("a value is required for '{}' but none was supplied{}", display, possible_list(arg)));
  if (given < wanted)
    return error(fmt::format("'{}' takes {} values but {} were given", display, wanted, given));
  return std::nullopt;
}

std::optional<Stop> Parser::store(const Arg& arg, std::size_t frame, std::size_t error_frame,
                                  std::string_view raw, ValueSource source) {
  const std::string display = detail::arg_display(arg);
  // Names the variable in errors because the user would not find the bad value on the command
  // line.
  const std::string from =
      source == ValueSource::EnvVariable
          ? fmt::format(" (from the environment variable {})", arg.get_env().value_or(""))
          : std::string();
  // An empty path, as in "--dir=", gets the same message as a missing one.
  if (arg.get_value_kind() == ValueKind::Path && raw.empty())
    return error(error_frame,
                 fmt::format("a value is required for '{}' but none was supplied{}", display, from));
  if (arg.get_value_kind() == ValueKind::Text && !utf8::is_valid(raw))
    return error(error_frame, fmt::format("invalid value '{}' for '{}'{}: not valid UTF-8",
                                          utf8::to_lossy(raw), display, from));
  // Checked on the raw text before conversion, so a custom parser sees only listed values when the
  // argument has a list.
  if (!arg.get_possible_values().empty() && !is_possible(arg, raw))
    return error(error_frame, fmt::format("invalid value '{}' for '{}'{}{}", utf8::to_lossy(raw), display,
                                          from, possible_list(arg)));
  std::any value;
  // A custom parser takes precedence over the value kind. What it returns decides the type inside
  // the std::any, which readers must match; without one it is a path or a string.
  if (arg.get_parser()) {
    Result<ParsedValue> converted = arg.get_parser()(raw);
    if (!converted)
      return error(error_frame, fmt::format("invalid value '{}' for '{}'{}: {}", utf8::to_lossy(raw), display,
                                            from, converted.error().message()));
    value = std::move(*converted).take();
  } else if (arg.get_value_kind() == ValueKind::Path) {
    value = std::filesystem::path(std::string(raw));
  } else {
    value = std::string(raw);
  }
  // Written after every check has passed, so a rejected value leaves no trace and raw and values
  // grow in step.
  Matches::Entry& e = *frames_[frame].matches->mutable_entry(arg.id());
  e.raw.emplace_back(raw);
  e.values.push_back(std::move(value));
  return std::nullopt;
}

std::optional<Stop> Parser::finish() {
  // Values are filled in on all levels before the first validate, so an environment variable or a
  // default can satisfy a required argument.
  for (std::size_t k = 0; k < frames_.size(); ++k) {
    for (const Arg& arg : frames_[k].level.command->args()) {
      if (arg.is_switch() || frames_[k].matches->source(arg.id()) != ValueSource::Absent)
        continue;
      std::optional<std::string> text;
      ValueSource source = ValueSource::EnvVariable;
      if (const std::optional<std::string>& variable = arg.get_env())
        text = env_(*variable);
      // A default applies when the variable is unset. A variable that is set but empty still
      // counts as a value and goes through the checks in store.
      if (!text && arg.get_default()) {
        text = arg.get_default();
        source = ValueSource::Default;
      }
      if (!text)
        continue;
      if (auto stop = store(arg, k, k, *text, source))
        return stop;
      // The source is set but no index is added, so first_index orders such an argument after the
      // typed ones.
      frames_[k].matches->mutable_entry(arg.id())->source = source;
    }
  }
  for (std::size_t k = 0; k < frames_.size(); ++k)
    if (auto stop = validate(k))
      return stop;
  return std::nullopt;
}

// Looks at one level at a time: ids are resolved within this command alone. Conflicts are reported
// before missing arguments.
std::optional<Stop> Parser::validate(std::size_t frame) const {
  const Command& command = *frames_[frame].level.command;
  const Matches& matches = *frames_[frame].matches;
  const auto first_index = [&](const Arg* arg) {
    const Matches::Entry* e = matches.entry(arg->id());
    return e != nullptr && !e->indices.empty() ? e->indices.front() : kNoIndex;
  };
  const auto by_position = [&](const Arg* a, const Arg* b) { return first_index(a) < first_index(b); };
  // The arguments given among `id`: the argument itself, or the members of the group of that name.
  const auto given = [&](const std::string& id) {
    // An id is tried as an argument first and as a group second. One that names neither gives an
    // empty list.
    std::vector<const Arg*> out;
    if (const Arg* arg = command.find_arg(id)) {
      if (matches.contains(id))
        out.push_back(arg);
    } else if (const ArgGroup* group = command.find_group(id)) {
      for (const std::string& member : group->members())
        if (const Arg* member_arg = command.find_arg(member);
            member_arg != nullptr && matches.contains(member))
          out.push_back(member_arg);
      // Typed members come first in command-line order; those without an index keep the group's
      // order, which the stable sort preserves.
      std::stable_sort(out.begin(), out.end(), by_position);
    }
    return out;
  };
  const auto target_display = [&](const std::string& id) {
    if (const Arg* arg = command.find_arg(id))
      return detail::arg_display(*arg);
    if (const ArgGroup* group = command.find_group(id))
      return detail::group_display(command, *group);
    return id;
  };
  const auto conflict = [&](const Arg* a, const Arg* b) {
    // Names the argument typed first before the other. For "--b --a" with the conflict declared on
    // a, the indices are b = 0 and a = 1, so the pair is swapped and the message starts with
    // "--b".
    if (by_position(b, a))
      std::swap(a, b);
    return error(frame, fmt::format("the argument '{}' cannot be used with '{}'", detail::arg_display(*a),
                                    detail::arg_display(*b)));
  };

  // A conflict needs to be declared on one side only, because each argument present is checked
  // against its own targets. The identity test lets an argument conflict with a group it belongs
  // to.
  for (const Arg& arg : command.args()) {
    if (!matches.contains(arg.id()))
      continue;
    for (const std::string& target : arg.conflicts())
      for (const Arg* other : given(target))
        if (other != &arg)
          return conflict(&arg, other);
  }
  for (const ArgGroup& group : command.groups()) {
    const std::vector<const Arg*> members = given(group.name());
    if (!group.allows_multiple() && members.size() >= 2)
      return conflict(members[0], members[1]);
    if (members.empty())
      continue;
    for (const std::string& target : group.conflicts())
      for (const Arg* other : given(target))
        if (std::find(members.begin(), members.end(), other) == members.end())
          return conflict(members[0], other);
  }
  for (const Arg& arg : command.args()) {
    if (!matches.contains(arg.id()))
      continue;
    const std::vector<std::string> raw = matches.raw_values(arg.id());
    for (const auto& [value, target] : arg.conditional_requirements()) {
      // One matching value is enough, so a repeated option triggers the requirement if it matches
      // in a single occurrence.
      const bool triggered = std::any_of(raw.begin(), raw.end(),
                                         [&](const std::string& r) { return same_value(arg, r, value); });
      // A group as target is met by one of its members.
      if (triggered && given(target).empty())
        return error(frame, fmt::format("the following required arguments were not provided:\n  {}",
                                        target_display(target)));
    }
  }
  // Collects the missing arguments and groups into one message, unlike the checks above, which
  // stop at the first problem.
  std::string missing;
  for (const Arg& arg : command.args())
    if (arg.is_required() && matches.source(arg.id()) == ValueSource::Absent)
      missing += "\n  " + detail::arg_display(arg);
  for (const ArgGroup& group : command.groups())
    if (group.is_required() && given(group.name()).empty())
      missing += "\n  " + detail::group_display(command, group);
  if (!missing.empty())
    return error(frame, "the following required arguments were not provided:" + missing);
  return std::nullopt;
}

ParseOutcome Parser::run() {
  while (pos_ < args_.size()) {
    const std::string& word = args_[pos_];
    std::optional<Stop> stop;
    // Only the first "--" is swallowed; a later one reaches positional as an ordinary word.
    if (!options_done_ && word == "--") {
      options_done_ = true;
      ++pos_;
      continue;
    }
    // The size tests send a lone dash to positional and guarantee long_option a name of at least
    // one character after the dashes.
    if (!options_done_ && word.size() > 2 && word.starts_with("--"))
      stop = long_option();
    else if (!options_done_ && word.size() > 1 && word.front() == '-')
      stop = short_options();
    else
      stop = positional();
    if (stop)
      return outcome_of(std::move(*stop));
  }
  if (auto stop = finish())
    return outcome_of(std::move(*stop));
  // Leaves root_ moved-from while the first frame still points at it, so run must not be called
  // again.
  return std::move(root_);
}

}  // namespace

ParseOutcome parse(const Command& command, std::vector<std::string> args) {
  return parse(command, std::move(args), process_environment());
}

ParseOutcome parse(const Command& command, std::vector<std::string> args, const Environment& env) {
  return Parser(command, std::move(args), env).run();
}

}  // namespace quendal::cli_model
