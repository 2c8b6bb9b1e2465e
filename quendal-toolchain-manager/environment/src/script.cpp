// The script form of a toolchain's environment, for a POSIX shell or for cmd.
#include <algorithm>
#include <array>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/environment/script.hpp>
#include <quendal/toolchain_manager/environment/variables.hpp>

namespace quendal::environment {
namespace {

using metadata::EnvironmentVariable;
using metadata::ExistingValueTreatment;
using metadata::PathsVariable;
using metadata::ValueVariable;

// The separator of a POSIX shell's path lists, whatever the system's own.
constexpr char kShPathListSeparator = ':';

// What would end the quoted text of SET "KEY=value" and let the rest of the line run as a command.
constexpr std::string_view kEndsCmdAssignment = "\"\r\n";

std::string_view type_name(ScriptType type) {
  return type == ScriptType::Sh ? "sh" : "cmd";
}

// The names that a shell which may source a `sh` script gives a meaning of its own on assignment, in a
// script as in an interactive shell: it evaluates the value as arithmetic (where `a[$(cmd)]` runs cmd),
// refuses it as read-only or of another type and stops the script, keeps, converts or changes the value
// by itself, or expands it as a prompt, which runs the commands it holds at the next prompt. Such a
// script could run a command, stop half-way or leave another value than `env` lists. Found by sourcing
// `export NAME='value'` in each shell (tests/e2e/test_env_shells.py); a name may be in several groups.

// bash, also in its POSIX mode.
constexpr std::string_view kBashVariables =
    "BASHOPTS BASHPID BASH_ALIASES BASH_ARGC BASH_ARGV BASH_CMDS BASH_COMMAND BASH_LINENO BASH_SOURCE "
    "BASH_SUBSHELL BASH_VERSINFO DIRSTACK EPOCHREALTIME EPOCHSECONDS EUID FUNCNAME GROUPS HISTCMD LINENO "
    "MAILCHECK OPTIND PPID PROMPT_COMMAND PS0 PS1 PS2 PS4 RANDOM SECONDS SHELLOPTS SRANDOM UID _ "
    "histchars";

// mksh, dash and busybox sh.
constexpr std::string_view kKshAndAshVariables =
    "BASHPID COLUMNS HISTSIZE KSHEGID KSHGID KSHUID KSH_VERSION LINENO LINES OPTIND PGRP PIPESTATUS PPID "
    "PS1 PS2 PS4 RANDOM SECONDS TMOUT USER_ID _";

// zsh, also in its sh emulation, and the parameters of the modules that start-up files commonly load
// (zsh/datetime, zsh/system, zsh/mapfile, zsh/langinfo, zsh/curses, zsh/db/gdbm).
constexpr std::string_view kZshVariables =
    "ARGC ARGV0 BAUD COLUMNS EGID EPOCHREALTIME EPOCHSECONDS ERRNO EUID FUNCNEST GID HISTCHARS HISTCMD "
    "HISTSIZE KEYBOARD_HACK KEYTIMEOUT LINENO LINES LISTMAX LOGCHECK MAILCHECK OPTIND PPID RANDOM "
    "SAVEHIST SECONDS SHLVL TRY_BLOCK_ERROR TRY_BLOCK_INTERRUPT TTYIDLE UID USERNAME WATCH ZCURSES_COLORS "
    "ZCURSES_COLOR_PAIRS ZLE_RPROMPT_INDENT ZSH_EVAL_CONTEXT ZSH_SUBSHELL _ aliases argv builtins cdpath "
    "commands dirstack dis_aliases dis_builtins dis_functions dis_functions_source dis_galiases "
    "dis_patchars dis_reswords dis_saliases epochtime errnos fignore fpath funcfiletrace funcsourcetrace "
    "funcstack functions functions_source functrace galiases histchars history historywords jobdirs "
    "jobstates jobtexts keymaps langinfo mailpath manpath mapfile module_path modules nameddirs options "
    "parameters patchars path pipestatus psvar reswords saliases signals status sysparams termcap "
    "terminfo userdirs usergroups watch widgets zcurses_attrs zcurses_colors zcurses_keycodes "
    "zcurses_windows zgdbm_tied zle_bracketed_paste zsh_eval_context zsh_scheduled_events";

// The prompts of zsh, which it expands with the option prompt_subst (on in its sh emulation, and set by
// most prompt themes): at each prompt, and at `select` (PS3) and spelling correction (SPROMPT).
constexpr std::string_view kZshPrompts =
    "PROMPT PROMPT2 PROMPT3 PROMPT4 PROMPT_EOL_MARK PS1 PS2 PS3 PS4 RPROMPT RPROMPT2 RPS1 RPS2 SPROMPT "
    "prompt";

// Whether `word` is one of the blank-separated words of `words`.
bool lists_word(std::string_view words, std::string_view word) {
  for (std::size_t at = 0; at < words.size();) {
    const std::size_t end = std::min(words.find(' ', at), words.size());
    if (words.substr(at, end - at) == word)
      return true;
    at = end + 1;
  }
  return false;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// No variable can hold a NUL byte: a shell drops it while sourcing the script, so that the variable would
// get another value than `env` lists, and no process environment can carry it (a launch refuses it).
Result<> check_no_nul(std::string_view text, ScriptType type) {
  if (text.find('\0') != std::string_view::npos)
    return failf("{} cannot be written into a {} script: it holds a NUL byte", debug_text::quoted(text),
                 type_name(type));
  return {};
}

Result<> check_key(std::string_view key, ScriptType type) {
  if (type == ScriptType::Sh) {
    if (!is_shell_name(key))
      return failf(
          "{} is not a shell variable name: a name is letters, digits and underscores and does "
          "not begin with a digit",
          debug_text::quoted(key));
    if (is_special_shell_variable(key))
      return failf(
          "{} is a variable that shells treat specially: assigning it in a sh script could run a "
          "command, stop the shell or set another value",
          debug_text::quoted(key));
    return {};
  }
  if (key.empty() || key.find('=') != std::string_view::npos ||
      key.find_first_of(kEndsCmdAssignment) != std::string_view::npos)
    return failf(
        "{} cannot name a variable in a cmd script: a name is not empty and holds no \"=\", "
        "double quote or line break",
        debug_text::quoted(key));
  return check_no_nul(key, type);
}

Result<> check_cmd_text(std::string_view text) {
  if (text.find_first_of(kEndsCmdAssignment) != std::string_view::npos)
    return failf("{} cannot be written into a cmd script: it holds a double quote or a line break",
                 debug_text::quoted(text));
  return {};
}

Result<std::string> value_line(const ValueVariable& variable, ScriptType type) {
  QTRY(check_no_nul(variable.value, type));
  if (type == ScriptType::Sh)
    return fmt::format("export {}={}", variable.key, shell_quoted(variable.value));
  QTRY(check_cmd_text(variable.value));
  return fmt::format("SET \"{}={}\"", variable.key, variable.value);
}

Result<std::string> paths_line(const PathsVariable& variable, const std::filesystem::path& toolchain_dir,
                               ScriptType type) {
  const std::vector<std::string> paths = QTRY(script_paths(variable, toolchain_dir, type));
  const bool prepend = variable.existing_value_treatment == ExistingValueTreatment::PrependTo;
  if (type == ScriptType::Sh) {
    std::string line = fmt::format("export {}=", variable.key);
    if (paths.empty() && prepend)
      return line + fmt::format("\"${{{}-}}\"", variable.key);
    line += shell_quoted(fmt::format("{}", fmt::join(paths, std::string_view(&kShPathListSeparator, 1))));
    if (prepend)
      line += fmt::format("\"${{{0}:+:${0}}}\"", variable.key);
    return line;
  }
  std::string line = fmt::format("SET \"{}={}", variable.key, fmt::join(paths, ";"));
  if (prepend)
    line += fmt::format(";%{}%", variable.key);
  line += '"';
  return line;
}

}  // namespace

bool is_shell_name(std::string_view key) {
  if (key.empty() || !is_letter(key.front()))
    return false;
  for (const char c : key) {
    if (!is_letter(c) && !is_digit(c))
      return false;
  }
  return true;
}

bool is_special_shell_variable(std::string_view key) {
  return std::ranges::any_of(std::array{kBashVariables, kKshAndAshVariables, kZshVariables, kZshPrompts},
                             [key](std::string_view names) { return lists_word(names, key); });
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

Result<std::vector<std::string>> script_paths(const PathsVariable& variable,
                                              const std::filesystem::path& toolchain_dir, ScriptType type) {
  std::vector<std::string> texts;
  for (std::filesystem::path& path : metadata::resolve_path_values(variable, toolchain_dir)) {
    std::string text = std::move(path).native();
    if (!utf8::is_valid(text))
      return failf("Path {} is not valid Unicode", debug_text::quoted(text));
    if (type == ScriptType::Sh && text.find(kShPathListSeparator) != std::string::npos)
      return failf("Path {} cannot be written into a path list: it holds the separator `{}`",
                   debug_text::quoted(text), kShPathListSeparator);
    if (type == ScriptType::Cmd)
      QTRY(check_cmd_text(text));
    texts.push_back(std::move(text));
  }
  return texts;
}

Result<std::string> script_line(const EnvironmentVariable& variable,
                                const std::filesystem::path& toolchain_dir, ScriptType type) {
  const std::string& key = std::visit([](const auto& v) -> const std::string& { return v.key; }, variable);
  Result<std::string> line = [&]() -> Result<std::string> {
    QTRY(check_key(key, type));
    if (const auto* fixed = std::get_if<ValueVariable>(&variable))
      return value_line(*fixed, type);
    return paths_line(std::get<PathsVariable>(variable), toolchain_dir, type);
  }();
  if (!line)
    return fail(std::move(line).error().context(
        fmt::format("Failed to write environment variable {} into a {} script", debug_text::quoted(key),
                    type_name(type))));
  return line;
}

Result<std::string> environment_script(const metadata::Environment& environment,
                                       const std::filesystem::path& toolchain_dir, ScriptType type) {
  std::string script;
  bool first = true;
  for (const EnvironmentVariable& variable : environment.env_vars) {
    if (!first)
      script += '\n';
    first = false;
    script += QTRY(script_line(variable, toolchain_dir, type));
  }
  return script;
}

ScriptType default_script_type() {
  return ScriptType::Sh;
}

}  // namespace quendal::environment
