/*
 * Checks how a toolchain's configured variables become process values, printed output and shell
 * script lines. One path resolves each variable against the running process and the toolchain
 * folder, collects the results in an ordered map and formats that map as text or JSON. The other
 * path writes sh or cmd lines that refer to the old value by name, so the shell supplies it when
 * the script runs. The two paths therefore treat the same configuration differently, for example
 * when the old value is empty. The tests share the process environment, which they change through
 * ScopedEnv, and compare results and error texts exactly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/environment/output.hpp>
#include <quendal/toolchain_manager/environment/script.hpp>
#include <quendal/toolchain_manager/environment/variables.hpp>
#include <string>
#include <vector>

namespace quendal::environment {
namespace {

namespace fs = std::filesystem;

using metadata::Environment;
using metadata::EnvironmentVariable;
using metadata::ExistingValueTreatment;
using metadata::PathsVariable;
using metadata::ValueVariable;
using testing::ScopedEnv;
using testing::TempDir;

constexpr ExistingValueTreatment kPrepend = ExistingValueTreatment::PrependTo;
constexpr ExistingValueTreatment kOverwrite = ExistingValueTreatment::Overwrite;

// The variable that the tests set and unset in this process.
const std::string kVar = "QUENDAL_ENVIRONMENT_TEST_VAR";

// "value" or "error: outer / cause / ...".
std::string describe(const Result<std::string>& result) {
  // Puts the whole error chain, outermost message first, into one string, so that a table can hold
  // successes and failures in the same expected column.
  if (!result)
    return fmt::format("error: {}", fmt::join(result.error().chain(), " / "));
  return *result;
}

// A toolchain folder with the folders bin and lib.
class ToolchainDir {
 public:
  // dir_ is built from tmp_, and members are initialised in the order of their declaration, so
  // tmp_ has to stay declared before dir_.
  ToolchainDir() : dir_(tmp_.path() / "tc") {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "lib");
  }
  const fs::path& path() const { return dir_; }
  // Joins the text only and does not look at the disk, so a test can name entries that do not
  // exist, such as "a:b". "." and ".." stay in the result as written.
  std::string operator/(std::string_view name) const { return (dir_ / name).string(); }

 private:
  TempDir tmp_;
  fs::path dir_;
};

TEST(CurrentValue, NamesThatCannotBeVariablesAreUnset) {
  // The value holds "=" on purpose. The environment entry reads NAME=x=y, so a plain search for
  // the name "NAME=x" would match up to the second "=" and return "y".
  const ScopedEnv set{kVar, "x=y"};
  const ScopedEnv empty{kVar + "_EMPTY", ""};
  EXPECT_EQ(current_value(kVar), "x=y");
  // A variable set to the empty string must stay distinct from an unset one, because prepending
  // gives different results for the two.
  EXPECT_EQ(current_value(kVar + "_EMPTY"), "");
  EXPECT_EQ(current_value(kVar + "_NOT_SET"), std::nullopt);
  // getenv would find the variable kVar through either of these.
  EXPECT_EQ(current_value(kVar + "=x"), std::nullopt);
  // The explicit length keeps the NUL byte inside the name. A C string function would stop at that
  // byte and look up kVar itself.
  EXPECT_EQ(current_value(kVar + std::string("\0x", 2)), std::nullopt);
  EXPECT_EQ(current_value(""), std::nullopt);
}

// Resolving joins each configured path to the toolchain folder, puts ":" between the paths and,
// for prepend, adds the value that the process has at that moment.
TEST(ResolveVariable, Values) {
  const ToolchainDir tc;
  const std::string bin = tc / "bin";
  const std::string lib = tc / "lib";
  // A case needs the current value as well as the variable, since prepend depends on both.
  struct Case {
    const char* name;
    EnvironmentVariable variable;
    std::optional<std::string> current;  // the variable's value in the process, none for unset
    std::string expected;
  };
  // With bin prepended to "/a::/b:" the result is "<folder>/bin:/a::/b:", so empty segments
  // survive. A current value of "" counts as one empty path and leaves a trailing ":", while an
  // unset variable adds nothing. Errors quote the joined path rather than the configured text, and
  // the check for valid Unicode looks at the complete joined value, which is why its message
  // begins with bin.
  const std::vector<Case> cases = {
      {"a fixed value as it is", ValueVariable{kVar, " $(x) 'a:b' "}, "old", " $(x) 'a:b' "},
      {"overwrite ignores the current value", PathsVariable{kVar, {"bin", "lib"}, kOverwrite}, "/old",
       bin + ":" + lib},
      {"prepend before the current paths", PathsVariable{kVar, {"bin"}, kPrepend}, "/old:/other",
       bin + ":/old:/other"},
      {"prepend to an unset variable", PathsVariable{kVar, {"bin", "lib"}, kPrepend}, std::nullopt,
       bin + ":" + lib},
      {"empty segments of the current value stay", PathsVariable{kVar, {"bin"}, kPrepend},
       "/a::/b:", bin + ":/a::/b:"},
      {"an empty current value is one empty path", PathsVariable{kVar, {"bin"}, kPrepend}, "", bin + ":"},
      {"no paths, prepend: the current value re-joined", PathsVariable{kVar, {}, kPrepend}, "/a::/b",
       "/a::/b"},
      {"no paths, prepend, unset: empty", PathsVariable{kVar, {}, kPrepend}, std::nullopt, ""},
      {"no paths, overwrite: empty", PathsVariable{kVar, {}, kOverwrite}, "/a", ""},
      {"a missing folder is joined unchanged", PathsVariable{kVar, {"./missing/../x"}, kOverwrite},
       std::nullopt, tc / "./missing/../x"},
      {"an absolute value replaces the folder", PathsVariable{kVar, {"/nonexistent/abs"}, kOverwrite},
       std::nullopt, "/nonexistent/abs"},
      {"a double quote is a plain character here", PathsVariable{kVar, {"q\"uote"}, kOverwrite}, std::nullopt,
       tc / "q\"uote"},
      {"a path holding the separator fails", PathsVariable{kVar, {"bin", "a:b"}, kPrepend}, "/old",
       fmt::format(
           "error: Failed to resolve environment variable \"{}\" / Path \"{}\" cannot be joined into a "
           "path list: it holds the separator `:`",
           kVar, tc / "a:b")},
      {"a current value that is not UTF-8 fails", PathsVariable{kVar, {"bin"}, kPrepend}, "/\xff",
       fmt::format("error: Failed to resolve environment variable \"{}\" / Value \"{}:/\\xff\" is not valid "
                   "Unicode",
                   kVar, bin)},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so that each case sets or unsets the variable for itself and does
    // not depend on the case before it.
    const ScopedEnv env{kVar, c.current};
    auto entry = resolve_variable(c.variable, tc.path());
    // Success carries a pair of name and value. This keeps only the value, or passes the error on
    // with its chain, so that describe can be used for both.
    const Result<std::string> value =
        entry ? Result<std::string>(entry->second) : Result<std::string>(std::unexpected(entry.error()));
    EXPECT_EQ(describe(value), c.expected) << c.name;
    // The entry may be read only on success. Its name must come back unchanged, because the map
    // uses it as the key.
    if (entry) {
      EXPECT_EQ(entry->first, kVar) << c.name;
    }
  }
}

// Two names occur twice here. The later entry replaces the earlier one completely, even where the
// earlier one prepends and the later one overwrites.
TEST(EnvironmentMap, OrderedByBytesAndTheLaterNameWins) {
  const ToolchainDir tc;
  const ScopedEnv env{kVar, "/old"};
  // The order is deliberately unsorted. "b" goes from "1" to "5", and kVar first resolves to bin
  // in front of "/old" and then to lib alone.
  const Environment environment{{
      ValueVariable{"b", "1"},
      PathsVariable{kVar, {"bin"}, kPrepend},
      ValueVariable{"\xc3\xa9", "2"},
      ValueVariable{"B", "3"},
      PathsVariable{kVar, {"lib"}, kOverwrite},
      ValueVariable{"_", "4"},
      ValueVariable{"b", "5"},
  }};
  const Result<EnvironmentMap> map = environment_map(environment, tc.path());
  ASSERT_TRUE(map) << map.error().message();
  // In byte order "B" is 0x42, "Q" of kVar 0x51, "_" 0x5f, "b" 0x62 and the first byte of the last
  // name 0xc3. Ignoring case would move "b" next to "B", and comparing signed bytes would put 0xc3
  // first.
  const EnvironmentMap expected = {{"B", "3"}, {kVar, tc / "lib"}, {"_", "4"}, {"b", "5"}, {"\xc3\xa9", "2"}};
  EXPECT_EQ(*map, expected);
  // Comparing maps says nothing about the order of the output records, so the keys are collected
  // and checked as a sequence.
  std::vector<std::string> keys;
  for (const EnvVariableRecord& record : environment_output(*map).env_variables)
    keys.push_back(record.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", kVar, "_", "b", "\xc3\xa9"}));
}

// One bad variable fails the whole map. The caller gets an error and not a map of the variables
// that did resolve.
TEST(EnvironmentMap, TheFirstFailingVariableEndsTheBuild) {
  const ToolchainDir tc;
  // Both later variables hold a path with the separator, so either could fail. Only the name in
  // the message shows which one was reached first.
  const Environment environment{{
      ValueVariable{"A", "1"},
      PathsVariable{"FIRST", {"x:y"}, kOverwrite},
      PathsVariable{"SECOND", {"p:q"}, kOverwrite},
  }};
  const Result<EnvironmentMap> map = environment_map(environment, tc.path());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().message(), "Failed to resolve environment variable \"FIRST\"");
}

// Keys are padded to the longest key and followed by " : ", and each record ends in a line feed.
TEST(EnvironmentOutput, TextForm) {
  struct Case {
    const char* name;
    std::vector<EnvVariableRecord> records;
    style::Colors colors;
    std::string expected;
  };
  // The key with bytes c3 a9 is two bytes but one character. At a width of two it still gets one
  // space of fill, where counting its bytes would give none and shift the colon. With colours on,
  // the reset code follows the fill, so the padding lies inside the green part. An empty list
  // gives no text at all, not even colour codes.
  const Case cases[] = {
      {"no variables", {}, style::Colors::On, ""},
      {"keys of one and six letters line up",
       {{"A", "x"}, {"ABCDEF", "y"}},
       style::Colors::Off,
       "A      : x\nABCDEF : y\n"},
      {"the fill is green with the key",
       {{"A", "x y"}, {"ABC", ""}},
       style::Colors::On,
       "\x1b[32mA  \x1b[0m : x y\n\x1b[32mABC\x1b[0m : \n"},
      {"width in bytes, fill in characters",
       {{"\xc3\xa9", "1"}, {"ab", "2"}, {"a", "3"}},
       style::Colors::Off,
       "\xc3\xa9  : 1\nab : 2\na  : 3\n"},
      {"a value with a line feed is written as it is", {{"K", "a\nb"}}, style::Colors::Off, "K : a\nb\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_env_output(EnvironmentOutput{c.records}, c.colors), c.expected) << c.name;
}

TEST(EnvironmentOutput, JsonForm) {
  // A failure becomes a string too, so that each check below is one comparison.
  const auto dump = [](const std::vector<EnvVariableRecord>& records) {
    const Result<nlohmann::json> value = serialize_env_output(EnvironmentOutput{records});
    return value ? value->dump() : "error: " + value.error().message();
  };
  // An empty list still writes the "env_variables" array, so a reader of the JSON finds the key in
  // both cases.
  EXPECT_EQ(dump({}), R"({"env_variables":[]})");
  EXPECT_EQ(dump({{"PATH", "/a:/b"}, {"X", "\""}}),
            R"({"env_variables":[{"key":"PATH","value":"/a:/b"},{"key":"X","value":"\""}]})");
  // The bad byte has to be refused before the JSON is dumped, because the dump() of nlohmann::json
  // throws on invalid UTF-8 by default.
  EXPECT_EQ(dump({{"X", "\xff"}}), "error: environment variable contains invalid UTF-8 characters");
}

// An sh line writes the key without quotes in front of "=", so this check decides which keys can
// stand there without being read as something else.
TEST(Script, ShellNames) {
  for (const char* name : {"A", "_", "path", "A_1", "_9", "PATH"})
    EXPECT_TRUE(is_shell_name(name)) << name;
  // "A\n" guards against a pattern whose end also matches before a final line feed. The name with
  // bytes c3 a9 shows that only ASCII letters count, whatever the locale says.
  for (const char* name : {"", "1A", "A-B", "A B", "A=B", "A$", "\xc3\xa9", "A.B", "A\n"})
    EXPECT_FALSE(is_shell_name(name)) << name;
}

// This check is separate from is_shell_name: "_" and "path" are valid names and still special.
// Case matters, so "RANDOM" is special and "random" is not, and a partial word such as "RANDO"
// does not match.
TEST(Script, SpecialShellVariables) {
  // Evaluated as arithmetic, read-only, kept or changed by the shell, of another type, or a prompt.
  for (const char* name : {"RANDOM",
                           "OPTIND",
                           "HISTCMD",
                           "SECONDS",
                           "PPID",
                           "LINENO",
                           "UID",
                           "EUID",
                           "SHELLOPTS",
                           "BASHOPTS",
                           "_",
                           "TMOUT",
                           "KSHUID",
                           "argv",
                           "status",
                           "path",
                           "fpath",
                           "cdpath",
                           "EPOCHSECONDS",
                           "PS1",
                           "PS4",
                           "PROMPT_COMMAND",
                           "prompt",
                           "zle_bracketed_paste",
                           "zsh_scheduled_events"})
    EXPECT_TRUE(is_special_shell_variable(name)) << name;
  // Set exactly and acting only through their meaning; the words of the lists only as whole names.
  for (const char* name : {"PATH",   "HOME",     "IFS",     "ENV",         "CDPATH",
                           "FPATH",  "BASH_ENV", "ZDOTDIR", "LD_PRELOAD",  "LD_LIBRARY_PATH",
                           "CC",     "MANPATH",  "TERM",    "LANG",        "BASH_ARGV0",
                           "random", "RANDO",    "ANDOM",   "RANDOM_SEED", "PS",
                           "S",      "",         "__",      "paths",       "PROMPT_",
                           "zsh"})
    EXPECT_FALSE(is_special_shell_variable(name)) << name;
}

// In sh the key stands unquoted, so it must be a shell name and not a special variable. In cmd the
// key lies inside the double quotes, so "A B" and "RANDOM" pass. A cmd key is refused when it is
// empty or holds "=", which would end the name early, or a double quote or line break, which would
// end the quoted part.
TEST(Script, Lines) {
  const ToolchainDir tc;
  const std::string bin = tc / "bin";
  const std::string lib = tc / "lib";
  constexpr ScriptType kSh = ScriptType::Sh;
  constexpr ScriptType kCmd = ScriptType::Cmd;
  // There is no column for a current value, unlike in the resolving test, because a script line
  // only names the old value.
  struct Case {
    const char* name;
    EnvironmentVariable variable;
    // Also selects the list separator: the same two folders are joined by ":" for Sh and by ";"
    // for Cmd.
    ScriptType type;
    std::string expected;
  };
  // A single quote cannot be escaped inside single quotes, so "it's" is written as 'it'\''s':
  // close, an escaped quote, open again. ${PATH:+:$PATH} adds ":" and the old value only if that
  // value is set and not empty, so no empty path appears at the end. Resolving in the process
  // differs here, as it keeps an empty value as an empty path. ${P-} yields empty text for an
  // unset variable even when the shell runs with set -u.
  const std::vector<Case> cases = {
      {"sh value in single quotes", ValueVariable{"K", "a b $(x) `y` \"z\""}, kSh,
       "export K='a b $(x) `y` \"z\"'"},
      {"sh quote inside a value", ValueVariable{"K", "it's"}, kSh, "export K='it'\\''s'"},
      {"sh empty value", ValueVariable{"K", ""}, kSh, "export K=''"},
      {"sh paths, overwrite", PathsVariable{"P", {"bin", "lib"}, kOverwrite}, kSh,
       fmt::format("export P='{}:{}'", bin, lib)},
      {"sh paths, prepend", PathsVariable{"PATH", {"bin"}, kPrepend}, kSh,
       fmt::format("export PATH='{}'\"${{PATH:+:$PATH}}\"", bin)},
      {"sh no paths, prepend: the existing value alone", PathsVariable{"P", {}, kPrepend}, kSh,
       "export P=\"${P-}\""},
      {"sh no paths, overwrite", PathsVariable{"P", {}, kOverwrite}, kSh, "export P=''"},
      {"sh path with a quote", PathsVariable{"P", {"it's"}, kOverwrite}, kSh,
       fmt::format("export P='{}'\\''s'", tc / "it")},
      {"sh key that is no shell name", ValueVariable{"A-B", "x"}, kSh,
       "error: Failed to write environment variable \"A-B\" into a sh script / \"A-B\" is not a shell "
       "variable "
       "name: a name is letters, digits and underscores and does not begin with a digit"},
      {"sh key with a command in it", PathsVariable{"X;touch y", {"bin"}, kPrepend}, kSh,
       "error: Failed to write environment variable \"X;touch y\" into a sh script / \"X;touch y\" is not a "
       "shell variable name: a name is letters, digits and underscores and does not begin with a digit"},
      {"sh key that shells treat specially", PathsVariable{"OPTIND", {"bin"}, kPrepend}, kSh,
       "error: Failed to write environment variable \"OPTIND\" into a sh script / \"OPTIND\" is a variable "
       "that shells treat specially: assigning it in a sh script could run a command, stop the shell or set "
       "another value"},
      {"cmd key that shells treat specially", ValueVariable{"RANDOM", "a[$(x)]"}, kCmd,
       "SET \"RANDOM=a[$(x)]\""},
      {"sh path holding the separator", PathsVariable{"P", {"a:b"}, kOverwrite}, kSh,
       fmt::format(
           "error: Failed to write environment variable \"P\" into a sh script / Path \"{}\" cannot be "
           "written into a path list: it holds the separator `:`",
           tc / "a:b")},
      {"sh path that is not UTF-8", PathsVariable{"P", {"\xff"}, kOverwrite}, kSh,
       fmt::format(
           "error: Failed to write environment variable \"P\" into a sh script / Path \"{}/\\xff\" is "
           "not valid Unicode",
           tc.path().string())},
      {"sh value with a NUL byte", ValueVariable{"K", std::string("a\0b", 3)}, kSh,
       "error: Failed to write environment variable \"K\" into a sh script / \"a\\0b\" cannot be written "
       "into a sh script: it holds a NUL byte"},
      {"cmd value with a NUL byte", ValueVariable{"K", std::string("a\0b", 3)}, kCmd,
       "error: Failed to write environment variable \"K\" into a cmd script / \"a\\0b\" cannot be written "
       "into a cmd script: it holds a NUL byte"},
      {"cmd value", ValueVariable{"K", "a b & c % ^"}, kCmd, "SET \"K=a b & c % ^\""},
      {"cmd paths, overwrite", PathsVariable{"P", {"bin", "lib"}, kOverwrite}, kCmd,
       fmt::format("SET \"P={};{}\"", bin, lib)},
      {"cmd paths, prepend", PathsVariable{"PATH", {"bin"}, kPrepend}, kCmd,
       fmt::format("SET \"PATH={};%PATH%\"", bin)},
      {"cmd no paths, prepend", PathsVariable{"P", {}, kPrepend}, kCmd, "SET \"P=;%P%\""},
      {"cmd path with a semicolon unquoted", PathsVariable{"P", {"a;b"}, kOverwrite}, kCmd,
       fmt::format("SET \"P={}\"", tc / "a;b")},
      {"cmd value with a double quote", ValueVariable{"K", "a\" & calc & \""}, kCmd,
       "error: Failed to write environment variable \"K\" into a cmd script / \"a\\\" & calc & \\\"\" cannot "
       "be "
       "written into a cmd script: it holds a double quote or a line break"},
      {"cmd value with a line feed", ValueVariable{"K", "a\ncalc"}, kCmd,
       "error: Failed to write environment variable \"K\" into a cmd script / \"a\\ncalc\" cannot be written "
       "into a cmd script: it holds a double quote or a line break"},
      {"cmd path with a double quote", PathsVariable{"P", {"q\"uote"}, kOverwrite}, kCmd,
       fmt::format("error: Failed to write environment variable \"P\" into a cmd script / \"{}/q\\\"uote\" "
                   "cannot be written into a cmd script: it holds a double quote or a line break",
                   tc.path().string())},
      {"cmd key with an equals sign", ValueVariable{"A=B", "x"}, kCmd,
       "error: Failed to write environment variable \"A=B\" into a cmd script / \"A=B\" cannot name a "
       "variable "
       "in a cmd script: a name is not empty and holds no \"=\", double quote or line break"},
      {"cmd empty key", ValueVariable{"", "x"}, kCmd,
       "error: Failed to write environment variable \"\" into a cmd script / \"\" cannot name a variable in "
       "a "
       "cmd script: a name is not empty and holds no \"=\", double quote or line break"},
      {"cmd key with a space is a name", ValueVariable{"A B", "x"}, kCmd, "SET \"A B=x\""},
      {"cmd key with a NUL byte", ValueVariable{std::string("A\0B", 3), "x"}, kCmd,
       "error: Failed to write environment variable \"A\\0B\" into a cmd script / \"A\\0B\" cannot be "
       "written "
       "into a cmd script: it holds a NUL byte"},
  };
  // Each failure has two parts: the outer one names the variable and the script type, the inner
  // one gives the cause. Quotes, line feeds and NUL bytes of the offending text appear escaped in
  // the message, so it stays on one line.
  for (const Case& c : cases)
    EXPECT_EQ(describe(script_line(c.variable, tc.path(), c.type)), c.expected) << c.name;
}

// The variable is set to a known value that must not appear in the line. A script can be written
// in one process and run in another, where the old value may differ.
TEST(Script, ReadsNoEnvironment) {
  const ToolchainDir tc;
  const ScopedEnv env{kVar, "/old:/other"};
  // The doubled braces are literal ones for fmt, so the expected tail is "${NAME:+:$NAME}" with
  // the name of kVar in both places.
  EXPECT_EQ(describe(script_line(PathsVariable{kVar, {"bin"}, kPrepend}, tc.path(), ScriptType::Sh)),
            fmt::format("export {0}='{1}'\"${{{0}:+:${0}}}\"", kVar, tc / "bin"));
}

// A script keeps one line for each configured variable, duplicates included, where the map keeps
// only the last. The order matters because a prepend line reads what earlier lines have set.
TEST(Script, WholeScript) {
  const ToolchainDir tc;
  struct Case {
    const char* name;
    Environment environment;
    ScriptType type;
    std::string expected;
  };
  // Lines are separated by line feeds and the last one has none after it. When a line fails, the
  // result is only the error, although the line for "A" before it was valid.
  const std::vector<Case> cases = {
      {"no variables", Environment{}, ScriptType::Sh, ""},
      {"two PATH lines in file order",
       Environment{{PathsVariable{"PATH", {"lib"}, kPrepend}, ValueVariable{"A", "1"},
                    PathsVariable{"PATH", {"bin"}, kOverwrite}}},
       ScriptType::Sh,
       fmt::format("export PATH='{}'\"${{PATH:+:$PATH}}\"\nexport A='1'\nexport PATH='{}'", tc / "lib",
                   tc / "bin")},
      {"cmd lines", Environment{{ValueVariable{"A", "1"}, ValueVariable{"A", "2"}}}, ScriptType::Cmd,
       "SET \"A=1\"\nSET \"A=2\""},
      {"the first failing line ends it", Environment{{ValueVariable{"A", "1"}, ValueVariable{"1B", "2"}}},
       ScriptType::Sh,
       "error: Failed to write environment variable \"1B\" into a sh script / \"1B\" is not a shell variable "
       "name: a name is letters, digits and underscores and does not begin with a digit"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(environment_script(c.environment, tc.path(), c.type)), c.expected) << c.name;
}

// The three settings of SHELL must give the same answer: unset, empty and the path of a real
// shell.
TEST(Script, DefaultTypeIsShWhateverShellSays) {
  for (const std::optional<std::string>& shell :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("/bin/bash")}) {
    // An empty optional unsets SHELL, which is a different case from setting it to "".
    const ScopedEnv env{"SHELL", shell};
    EXPECT_EQ(default_script_type(), ScriptType::Sh) << shell.value_or("(unset)");
  }
}

}  // namespace
}  // namespace quendal::environment
