// A toolchain's environment as a script that a user sources in a terminal: `export` lines for a POSIX
// shell or `SET` lines for cmd. Every value is quoted so that sourcing the script only sets variables:
// nothing a toolchain writes into its environment can run a command.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/metadata/environment.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::environment {

enum class ScriptType { Cmd, Sh };

// Whether `key` is a shell variable name: a letter or "_", then letters, digits and "_".
bool is_shell_name(std::string_view key);

// Whether one of the shells that may source a `sh` script (dash, bash, zsh, mksh, busybox sh, in their
// POSIX modes too, as scripts or interactive) treats `key` specially on assignment: it evaluates the
// value, refuses it, changes it by itself or expands it as a prompt. Such a name is never written.
bool is_special_shell_variable(std::string_view key);

// `text` as one single-quoted shell word; each quote inside is written '\''.
std::string shell_quoted(std::string_view text);

// The resolved paths of `variable` (against `toolchain_dir`) as texts for a script line of `type`. Each
// must be valid UTF-8; for `Sh` none may hold ":", which would split it in the list; for `Cmd` none may
// hold a double quote or a line break, which would end the quoted assignment.
Result<std::vector<std::string>> script_paths(const metadata::PathsVariable& variable,
                                              const std::filesystem::path& toolchain_dir, ScriptType type);

// The script line of `variable`:
//   Sh:  export KEY='value', or export KEY='p1:p2' followed by "${KEY:+:$KEY}" for `PrependTo`, so that an
//        unset or empty variable adds no empty entry ("${KEY-}" alone when there are no paths);
//   Cmd: SET "KEY=value", or SET "KEY=p1;p2" with ";%KEY%" before the closing quote for `PrependTo`.
// The process environment is not read. Fails for a key that is no shell name or that shells treat
// specially (`Sh`), a key or value that would end the quoted assignment (`Cmd`), a key (`Cmd`) or value
// holding a NUL byte, which no variable can carry, or a path refused by `script_paths`.
Result<std::string> script_line(const metadata::EnvironmentVariable& variable,
                                const std::filesystem::path& toolchain_dir, ScriptType type);

// The lines of every variable of `environment`, in file order (duplicates give several lines), joined
// by line feeds, with none after the last; the first failing line ends it with its error.
Result<std::string> environment_script(const metadata::Environment& environment,
                                       const std::filesystem::path& toolchain_dir, ScriptType type);

// The script type of `--as-script` without a value. This build always writes for a POSIX shell.
ScriptType default_script_type();

}  // namespace quendal::environment
