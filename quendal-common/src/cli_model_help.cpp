// Help pages, usage lines and the layout of usage errors.
#include <algorithm>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/utf8.hpp>

#include "cli_model_detail.hpp"

namespace quendal::cli_model {

namespace detail {

namespace {

// Turns one command level into a help page, a usage line or a usage error. `PageBuilder` first
// collects rows of a left column and a description, grouped in sections, then measures the left
// columns and writes the text, because the padding depends on the widest row. The usage line is
// built apart from the page and shared with the error layout, so both show the same syntax. The
// public functions at the end treat the given command as the root and pass it to these helpers.
constexpr std::string_view kDefaultHeading = "Options";
// Placed before the non-empty description lines of the long layout.
constexpr std::string_view kLongIndent = "          ";

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    // The test is on the text so far, not on the position, so empty items at the start bring no
    // separator.
    if (!out.empty())
      out.append(separator);
    out.append(item);
  }
  return out;
}

// Past the end of the list the last name is repeated: with KEY and VALUE, index 2 gives VALUE. The
// list must not be empty, or the subtraction would wrap around.
std::string value_name_at(const Arg& arg, std::size_t i) {
  const std::vector<std::string> names = arg.get_value_names();
  return names[std::min(i, names.size() - 1)];
}

// " <NAME>" and the like after an option's name; nothing for a switch.
std::string value_part(const Arg& arg) {
  // A non-empty result starts with a space, so callers can append it straight to the option name.
  switch (arg.get_action()) {
    case ArgAction::SetTrue:
      return "";
    case ArgAction::OptionalValue:
      return fmt::format(" [<{}>]", value_name_at(arg, 0));
    case ArgAction::Append:
      return fmt::format(" <{}>", value_name_at(arg, 0));
    case ArgAction::Set:
      break;
  }
  std::string out;
  // One placeholder per value, so an option with two values and the single name KEY reads " <KEY>
  // <KEY>".
  for (std::size_t i = 0; i < arg.get_num_values(); ++i)
    out += fmt::format(" <{}>", value_name_at(arg, i));
  return out;
}

std::string list_suffix(const Arg& arg) {
  return arg.get_action() == ArgAction::Append ? "..." : "";
}

// How a group member is named inside "<a|b>".
std::string member_display(const Arg& arg) {
  // A positional loses its own brackets here because the group supplies them, as in "<FILE|--url
  // <URL>>".
  if (arg.is_positional())
    return value_name_at(arg, 0) + list_suffix(arg);
  return arg_display(arg);
}

// The usage line shows such an argument within its group, and uses this test to avoid printing it
// a second time.
bool in_required_group(const Command& command, const std::string& id) {
  return std::any_of(command.groups().begin(), command.groups().end(), [&](const ArgGroup& g) {
    return g.is_required() && std::find(g.members().begin(), g.members().end(), id) != g.members().end();
  });
}

// An id that belongs to no argument of this command counts as not visible, so a group made up of
// such ids is left out of the usage line.
bool group_visible(const Command& command, const ArgGroup& group) {
  return std::any_of(group.members().begin(), group.members().end(), [&](const std::string& id) {
    const Arg* arg = command.find_arg(id);
    return arg != nullptr && !arg->is_hidden();
  });
}

// One entry of the page: `spec` is the left column and `text` the description, which may span
// several lines.
struct Row {
  std::string spec;
  std::string text;
};

struct Section {
  std::string heading;
  std::vector<Row> rows;
};

// Serves for one page: `build` adds to `option_sections_` without clearing it, so a second call
// would repeat rows. The level and the environment are held by reference and must outlive the
// builder.
class PageBuilder {
 public:
  PageBuilder(const Level& level, HelpKind kind, const Environment& env)
      : level_(level), kind_(kind), env_(env) {}

  std::string build();

 private:
  std::vector<const Arg*> visible_options() const;
  bool any_long_help() const;
  std::string arg_text(const Arg& arg) const;
  std::string option_spec(const Arg& arg, bool with_short_column) const;
  Section& section(std::string_view heading);
  void write_rows(std::string& out, const std::vector<Row>& rows, std::size_t width, bool long_form) const;

  const Level& level_;
  HelpKind kind_;
  const Environment& env_;
  // Kept in order of first use, which is also the order on the page.
  std::vector<Section> option_sections_;
};

// The command's own options come before the inherited ones, and rows within a section keep that
// order.
std::vector<const Arg*> PageBuilder::visible_options() const {
  std::vector<const Arg*> out;
  for (const Arg& arg : level_.command->args())
    if (!arg.is_positional() && !arg.is_hidden())
      out.push_back(&arg);
  for (const Arg* arg : level_.inherited)
    if (!arg->is_hidden())
      out.push_back(arg);
  return out;
}

// A long text equal to the short one doesn't count, since the other help form would then show
// nothing new. Inherited and positional arguments are included.
bool PageBuilder::any_long_help() const {
  const auto differs = [](const Arg& arg) {
    return !arg.is_hidden() && !arg.get_long_help().empty() && arg.get_long_help() != arg.get_help();
  };
  const auto& own = level_.command->args();
  return std::any_of(own.begin(), own.end(), differs) ||
         std::any_of(level_.inherited.begin(), level_.inherited.end(),
                     [&](const Arg* a) { return differs(*a); });
}

std::string PageBuilder::arg_text(const Arg& arg) const {
  std::vector<std::string> extras;
  if (const std::optional<std::string>& variable = arg.get_env()) {
    // The variable is looked up while the page is built, so the page shows its current value. An
    // unset variable prints as "[env: NAME=]", just like an empty one.
    const std::optional<std::string> current = env_(*variable);
    extras.push_back(fmt::format("[env: {}={}]", *variable, utf8::to_lossy(current.value_or(""))));
  }
  if (const std::optional<std::string>& value = arg.get_default())
    extras.push_back(fmt::format("[default: {}]", *value));
  if (!arg.visible_aliases().empty()) {
    std::vector<std::string> names;
    for (const std::string& alias : arg.visible_aliases())
      names.push_back("--" + alias);
    extras.push_back(fmt::format("[aliases: {}]", join(names, ", ")));
  }
  std::vector<std::string> possible;
  for (const PossibleValue& value : arg.get_possible_values())
    if (!value.hidden)
      possible.push_back(value.name);
  // When every possible value is hidden the note is dropped rather than printed empty.
  if (!possible.empty())
    extras.push_back(fmt::format("[possible values: {}]", join(possible, ", ")));

  // The short form puts the notes on the same line, as in "Port to use [default: 80]". The long
  // form below sets them after a blank line, one to a line.
  if (kind_ == HelpKind::Short) {
    std::string text = expand_breaks(arg.get_help());
    if (!extras.empty())
      text += (text.empty() ? "" : " ") + join(extras, " ");
    return text;
  }
  // Falls back to the short text when there is no long one; the short form above doesn't fall back
  // the other way.
  std::string text = expand_breaks(arg.get_long_help().empty() ? arg.get_help() : arg.get_long_help());
  if (!extras.empty())
    text += (text.empty() ? "" : "\n\n") + join(extras, "\n");
  return text;
}

std::string PageBuilder::option_spec(const Arg& arg, bool with_short_column) const {
  if (arg.is_positional())
    return arg_display(arg);
  const std::optional<std::string>& long_name = arg.get_long();
  std::string spec;
  // An option without a short name gets four spaces, the width of "-p, ", so that long names start
  // in the same column.
  if (const std::optional<char> short_name = arg.get_short())
    spec = fmt::format("-{}", *short_name) + (long_name ? ", " : "");
  else if (with_short_column)
    spec = "    ";
  if (long_name)
    spec += "--" + *long_name;
  return spec + value_part(arg);
}

// Finds a section by heading or appends it. The reference may dangle once a later call adds
// another section, so use it at once.
Section& PageBuilder::section(std::string_view heading) {
  for (Section& s : option_sections_)
    if (s.heading == heading)
      return s;
  option_sections_.push_back(Section{std::string(heading), {}});
  return option_sections_.back();
}

// In the aligned layout `width` must be at least the longest `spec` in `rows`, or the unsigned
// padding length would wrap. The long layout ignores it.
void PageBuilder::write_rows(std::string& out, const std::vector<Row>& rows, std::size_t width,
                             bool long_form) const {
  bool first = true;
  for (const Row& row : rows) {
    if (long_form) {
      if (!first)
        out += "\n";
      out += "  " + row.spec + "\n";
      std::size_t pos = 0;
      // Writes line by line: "a\n\nb" gives an indented a, a bare line break and an indented b.
      // Empty lines get no indent, which avoids trailing spaces. As `pos` may equal the size, a
      // text ending in a line break yields one more blank line.
      while (!row.text.empty() && pos <= row.text.size()) {
        std::size_t end = row.text.find('\n', pos);
        if (end == std::string::npos)
          end = row.text.size();
        const std::string_view line = std::string_view(row.text).substr(pos, end - pos);
        if (!line.empty())
          out.append(kLongIndent).append(line);
        out += "\n";
        pos = end + 1;
      }
    } else {
      out += "  " + row.spec;
      if (!row.text.empty()) {
        // With width 12 and a spec of 6, the padding is 8, so text starts at column 2 + 6 + 8 =
        // 16. That equals the indent of width + 4 used for continuation lines.
        out += std::string(width - row.spec.size() + 2, ' ');
        const std::string indent(width + 4, ' ');
        for (char c : row.text) {
          out.push_back(c);
          if (c == '\n')
            out += indent;
        }
      }
      out += "\n";
    }
    first = false;
  }
}

std::string PageBuilder::build() {
  const Command& command = *level_.command;
  const std::vector<const Arg*> options = visible_options();
  // The short column is needed as soon as one row has a short name, and the built-in help and
  // version rows have one.
  const bool short_column =
      level_.help_flag() || level_.version_flag() ||
      std::any_of(options.begin(), options.end(), [](const Arg* a) { return a->get_short().has_value(); });

  Section commands{"Commands", {}};
  for (const Command& sub : command.subcommands()) {
    // Tests the settings in effect on the child, so a Hidden bit inherited from an ancestor's
    // global settings hides it too.
    if ((child_settings(level_, sub) & static_cast<unsigned>(Setting::Hidden)) != 0)
      continue;
    std::string text = sub.get_about();
    if (!sub.visible_aliases().empty())
      text += (text.empty() ? "" : " ") + fmt::format("[aliases: {}]", join(sub.visible_aliases(), ", "));
    commands.rows.push_back(Row{sub.name(), text});
  }

  Section arguments{"Arguments", {}};
  for (const Arg& arg : command.args())
    if (arg.is_positional() && !arg.is_hidden())
      arguments.rows.push_back(Row{arg_display(arg), arg_text(arg)});

  section(kDefaultHeading);  // the default heading leads the option sections
  for (const Arg* arg : options)
    section(arg->get_heading().value_or(std::string(kDefaultHeading)))
        .rows.push_back(Row{option_spec(*arg, short_column), arg_text(*arg)});
  const bool more = any_long_help();
  // The built-in rows are added after the declared options, so they close the default section.
  if (level_.version_flag())
    section(kDefaultHeading).rows.push_back(Row{"-V, --version", "Print version"});
  if (level_.help_flag()) {
    std::string text = "Print help";
    // The hint names the other form, and appears when some argument has a different text there.
    if (more)
      text += kind_ == HelpKind::Short ? " (see more with '--help')" : " (see a summary with '-h')";
    section(kDefaultHeading).rows.push_back(Row{"-h, --help", text});
  }

  // Arguments and option sections share one width so their descriptions line up across headings;
  // the commands are measured separately.
  std::size_t arg_width = 0;
  for (const Row& row : arguments.rows)
    arg_width = std::max(arg_width, row.spec.size());
  for (const Section& s : option_sections_)
    for (const Row& row : s.rows)
      arg_width = std::max(arg_width, row.spec.size());
  std::size_t command_width = 0;
  for (const Row& row : commands.rows)
    command_width = std::max(command_width, row.spec.size());

  std::string out;
  if (!command.get_about().empty())
    out += command.get_about() + "\n\n";
  out += "Usage: " + usage_line(level_) + "\n";
  const bool long_form = kind_ == HelpKind::Long;
  if (!commands.rows.empty()) {
    out += "\nCommands:\n";
    // Subcommands keep the aligned layout even on the long page.
    write_rows(out, commands.rows, command_width, false);
  }
  if (!arguments.rows.empty()) {
    out += "\nArguments:\n";
    write_rows(out, arguments.rows, arg_width, long_form);
  }
  for (const Section& s : option_sections_) {
    // The default section is created up front and can still be empty, for instance when help and
    // version are off.
    if (s.rows.empty())
      continue;
    out += "\n" + s.heading + ":\n";
    write_rows(out, s.rows, arg_width, long_form);
  }
  std::string_view after = command.get_after_help();
  // Trailing line breaks are cut so that the page ends with exactly one.
  while (!after.empty() && after.back() == '\n')
    after.remove_suffix(1);
  if (!after.empty())
    out += "\n" + std::string(after) + "\n";
  return out;
}

}  // namespace

std::string arg_display(const Arg& arg) {
  if (arg.is_positional()) {
    const std::string name = value_name_at(arg, 0);
    // A required positional reads "<FILE>", an optional one "[FILE]", and an appending one gets
    // "..." after the bracket.
    return (arg.is_required() ? "<" + name + ">" : "[" + name + "]") + list_suffix(arg);
  }
  if (const std::optional<std::string>& long_name = arg.get_long())
    return "--" + *long_name + value_part(arg);
  return fmt::format("-{}", arg.get_short().value_or('?')) + value_part(arg);
}

std::string group_display(const Command& command, const ArgGroup& group) {
  std::vector<std::string> members;
  // Ids are looked up among the command's own arguments, and one that isn't found is skipped.
  for (const std::string& id : group.members())
    if (const Arg* arg = command.find_arg(id))
      members.push_back(member_display(*arg));
  return "<" + join(members, "|") + ">";
}

// A full line reads "app [OPTIONS] --out <OUT> <--json|--yaml> <FILE> [COMMAND]": optional options
// are folded into one word, while required options, required groups and positionals are spelled
// out, in that order.
std::string usage_line(const Level& level) {
  const Command& command = *level.command;
  std::vector<std::string> parts{level.usage_name};
  bool optional_options = level.help_flag() || level.version_flag() ||
                          std::any_of(level.inherited.begin(), level.inherited.end(),
                                      [](const Arg* a) { return !a->is_hidden(); });
  std::vector<std::string> explicit_options;
  for (const Arg& arg : command.args()) {
    if (arg.is_positional() || arg.is_hidden())
      continue;
    // Skipped before the required test, so a group member neither appears by itself nor causes
    // "[OPTIONS]".
    if (in_required_group(command, arg.id()))
      continue;
    if (arg.is_required())
      explicit_options.push_back(arg_display(arg));
    else
      optional_options = true;
  }
  if (optional_options)
    parts.emplace_back("[OPTIONS]");
  parts.insert(parts.end(), explicit_options.begin(), explicit_options.end());
  for (const ArgGroup& group : command.groups())
    if (group.is_required() && group_visible(command, group))
      parts.push_back(group_display(command, group));
  for (const Arg& arg : command.args())
    if (arg.is_positional() && !arg.is_hidden() && !in_required_group(command, arg.id()))
      parts.push_back(arg_display(arg));
  const bool visible_subcommands =
      std::any_of(command.subcommands().begin(), command.subcommands().end(), [&](const Command& sub) {
        return (child_settings(level, sub) & static_cast<unsigned>(Setting::Hidden)) == 0;
      });
  // External subcommands aren't declared, so the setting alone is enough to show the placeholder.
  if (visible_subcommands || level.has(Setting::AllowExternalSubcommands))
    parts.emplace_back("[COMMAND]");
  return join(parts, " ");
}

std::string help_page(const Level& level, HelpKind kind, const Environment& env) {
  return PageBuilder(level, kind, env).build();
}

std::string usage_error(const Level& level, std::string_view message) {
  std::string out = fmt::format("error: {}\n\nUsage: {}\n", message, usage_line(level));
  // The hint is left out when the help flag is disabled, since it would point to an option that
  // doesn't exist.
  if (level.help_flag())
    out += "\nFor more information, try '--help'.\n";
  return out;
}

}  // namespace detail

std::string render_help(const Command& command, HelpKind kind) {
  return render_help(command, kind, process_environment());
}

std::string render_help(const Command& command, HelpKind kind, const Environment& env) {
  // The command is rendered as a root, so for a nested command the parents' names, global
  // arguments and global settings are not included.
  return detail::help_page(detail::root_level(command), kind, env);
}

std::string format_usage_error(const Command& command, std::string_view message) {
  return detail::usage_error(detail::root_level(command), message);
}

}  // namespace quendal::cli_model
