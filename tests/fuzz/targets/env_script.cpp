// The script that `env --as-script` writes, from an environment.json text read as the program reads
// it. Sourcing the script may only set variables: a small reader of the script's shell words, written
// apart from the writer, checks that every value stays inside its quotes and reads back as the value
// that `env` resolves. (The e2e test of the corpus runs real shells on the same inputs.)
#include <fmt/format.h>

#include <quendal/metadata/environment.hpp>
#include <quendal/toolchain_manager/environment/script.hpp>
#include <string>

#include "fuzz_check.hpp"

namespace {

using namespace quendal;
using fuzz::check;

// A folder that does not exist, so that relative paths stay as joined.
const std::filesystem::path kToolchainDir = "/nonexistent/quendal-fuzz-toolchain";

// One `export NAME=WORD` statement of a POSIX shell script as the writer forms it.
struct Statement {
  std::string name;
  std::string literal;    // the word's quoted text, unquoted
  std::string expansion;  // a double-quoted parameter expansion after it, without the quotes
};

bool name_char(char c, bool first) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// Reads one statement at `pos`, up to its unquoted line feed or the end; false when the text there is
// anything else, such as an unquoted byte that the shell would interpret.
bool read_statement(std::string_view script, std::size_t& pos, Statement& out) {
  constexpr std::string_view kExport = "export ";
  if (script.substr(pos, kExport.size()) != kExport)
    return false;
  pos += kExport.size();
  while (pos < script.size() && name_char(script[pos], out.name.empty()))
    out.name += script[pos++];
  if (out.name.empty() || pos >= script.size() || script[pos] != '=')
    return false;
  ++pos;
  while (pos < script.size() && script[pos] != '\n') {
    if (!out.expansion.empty())
      return false;  // the expansion ends the word
    const char c = script[pos];
    if (c == '\'') {
      const std::size_t close = script.find('\'', pos + 1);
      if (close == std::string_view::npos)
        return false;
      out.literal += script.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else if (c == '\\' && pos + 1 < script.size() && script[pos + 1] == '\'') {
      out.literal += '\'';
      pos += 2;
    } else if (c == '"') {
      const std::size_t close = script.find('"', pos + 1);
      if (close == std::string_view::npos)
        return false;
      out.expansion = script.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else {
      return false;
    }
  }
  return true;
}

// Names whose value bash, zsh or mksh evaluate as arithmetic when they are assigned, so that a value
// such as a[$(cmd)] runs cmd however it is quoted; and PS1, which interactive shells expand at each prompt.
bool evaluated_by_a_shell(std::string_view name) {
  for (const std::string_view evaluated : {"RANDOM", "SRANDOM", "SECONDS", "OPTIND", "HISTCMD", "LINENO",
                                           "COLUMNS", "LINES", "TMOUT", "PPID", "PS1"}) {
    if (name == evaluated)
      return true;
  }
  return false;
}

void check_sh_script(const metadata::Environment& environment, std::string_view script) {
  // A shell drops it, and no variable could hold it.
  check(script.find('\0') == std::string_view::npos, "a script holds no NUL byte");
  std::size_t pos = 0;
  for (std::size_t i = 0; i < environment.env_vars.size(); ++i) {
    if (i > 0) {
      check(pos < script.size() && script[pos] == '\n', "statements are separated by line feeds");
      ++pos;
    }
    Statement statement;
    check(read_statement(script, pos, statement), "every statement is `export NAME=` and a quoted word");
    check(!evaluated_by_a_shell(statement.name), "no statement sets a variable that a shell evaluates");
    const metadata::EnvironmentVariable& variable = environment.env_vars[i];
    if (const auto* fixed = std::get_if<metadata::ValueVariable>(&variable)) {
      check(statement.name == fixed->key, "a statement sets its variable");
      check(statement.literal == fixed->value, "a fixed value reads back as itself");
      check(statement.expansion.empty(), "a fixed value expands nothing");
      continue;
    }
    const auto& paths = std::get<metadata::PathsVariable>(variable);
    check(statement.name == paths.key, "a statement sets its variable");
    std::string joined;
    const std::vector<std::filesystem::path> resolved = metadata::resolve_path_values(paths, kToolchainDir);
    for (std::size_t p = 0; p < resolved.size(); ++p)
      joined += (p > 0 ? ":" : "") + resolved[p].native();
    check(statement.literal == joined, "a path list reads back as its resolved paths");
    std::string expected;
    if (paths.existing_value_treatment == metadata::ExistingValueTreatment::PrependTo)
      expected =
          resolved.empty() ? fmt::format("${{{}-}}", paths.key) : fmt::format("${{{0}:+:${0}}}", paths.key);
    check(statement.expansion == expected, "only a prepended list expands the variable's value");
  }
  check(pos == script.size(), "nothing follows the last statement");
}

void check_cmd_script(const metadata::Environment& environment, std::string_view script) {
  std::size_t lines = 0;
  for (std::string_view rest = script;; ++lines) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    check(line.starts_with("SET \"") && line.ends_with('"') && line.size() >= 6,
          "a cmd line is SET and one quoted assignment");
    const std::string_view inside = line.substr(5, line.size() - 6);
    check(inside.find_first_of(std::string_view("\"\r\0", 3)) == std::string_view::npos,
          "nothing ends a cmd assignment early");
    if (end == std::string_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  check(lines + 1 == environment.env_vars.size(), "a cmd script has a line per variable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Result<metadata::Environment> environment = metadata::parse_environment(fuzz::as_text(data, size));
  if (!environment)
    return 0;
  if (const Result<std::string> sh =
          environment::environment_script(*environment, kToolchainDir, environment::ScriptType::Sh))
    check_sh_script(*environment, *sh);
  if (environment->env_vars.empty())
    return 0;
  if (const Result<std::string> cmd =
          environment::environment_script(*environment, kToolchainDir, environment::ScriptType::Cmd))
    check_cmd_script(*environment, *cmd);
  return 0;
}
