// Pieces shared by the command-line parser and its help and usage-error writer.
#pragma once

#include <quendal/common/cli_model.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::cli_model::detail {

// One command level as the user meets it: the command, the name its usage line starts with, the global
// arguments it inherits from its ancestors and the settings in effect on it.
struct Level {
  const Command* command = nullptr;
  std::string usage_name;
  std::vector<const Arg*> inherited;
  unsigned settings = 0;
  unsigned inherited_globals = 0;  // global settings of the ancestors

  bool has(Setting setting) const { return (settings & static_cast<unsigned>(setting)) != 0; }
  bool help_flag() const { return !has(Setting::DisableHelpFlag); }
  bool version_flag() const {
    return command->get_version().has_value() && !has(Setting::DisableVersionFlag);
  }
};

Level root_level(const Command& command);
Level child_level(const Level& parent, const Command& child);
// The settings in effect on subcommand `child` of `parent`.
unsigned child_settings(const Level& parent, const Command& child);

// "{n}" replaced by a line break.
std::string expand_breaks(std::string_view text);

// How an argument is named in messages: "--log-level <LOG_LEVEL>", "--json", "[COMMAND]...".
std::string arg_display(const Arg& arg);
// A group's members joined: "<--json|--json-pretty>".
std::string group_display(const Command& command, const ArgGroup& group);

std::string usage_line(const Level& level);
std::string help_page(const Level& level, HelpKind kind, const Environment& env);
std::string usage_error(const Level& level, std::string_view message);

}  // namespace quendal::cli_model::detail
