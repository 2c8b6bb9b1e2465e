/*
 * Runs argument lists through parse and render_help and compares the outcome with exact texts or
 * stored values. Most tests share the small tool built by test_command, so a change there shifts
 * usage lines, help pages and display positions expected in several tests. A parse ends as
 * Matches, a UsageError or a HelpDisplay; accept, refusal and help_of each unwrap one of these and
 * report what came instead. Environment variables come from a map handed to fake_env, which lets a
 * test choose exactly which of them are set. The definition test at the end reads the same tool
 * back through its getters, without parsing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <quendal/common/cli_model.hpp>

namespace quendal::cli_model {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda owns the map, so the returned Environment stays usable after the caller's map is
// gone. A missing name gives nullopt and a name set to "" gives an empty string; the environment
// test relies on that difference.
Environment fake_env(Env vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end())
      return std::nullopt;
    return it->second;
  };
}

// Splits at the first '=', so later ones belong to the value: "a=b=c" gives "a" and "b=c". The
// text passed to fail ends up after the colon in the usage error for --set.
Result<std::pair<std::string, std::string>> parse_assignment(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos)
    return fail("incorrect format, expected 'NAME=VALUE'");
  // With '=' as the last character, eq + 1 equals the size, which substr accepts, so "a=" gives an
  // empty value.
  return std::pair<std::string, std::string>(text.substr(0, eq), text.substr(eq + 1));
}

// A small tool with the features of the model; nothing of it is the real program's.
Command test_command() {
  Command root("tool");
  // Usage lines print this text, while name() still returns "tool".
  root.usage_name("the tool");
  // Added before any heading is set, so it lands under the plain "Options:" title and
  // get_heading() returns nullopt for it.
  root.arg(Arg::flag("verbose", "verbose").short_name('v').global().help("Talk more"));
  // Holds for the arguments added after this call until the next heading replaces it, so the order
  // of these statements decides the sections of the help page.
  root.next_help_heading("Output options");
  // The three values cover a value with an alias, a plain one and a hidden one. "secret" is
  // accepted but left out of help and of the lists in error messages. Letter case is ignored when
  // matching, yet the stored value keeps the spelling that was typed.
  root.arg(Arg::option("level", "level")
               .possible_values({{"low", {"l"}, false}, {"high", {}, false}, {"secret", {}, true}})
               .case_rule(CaseRule::IgnoreAsciiCase)
               .env("TOOL_LEVEL")
               .global()
               .help("How much"));
  // There is no case rule here, so "A" is refused although "a" is allowed. Only the value "b"
  // calls for a member of json_group: "--out a" passes alone, "--out b" needs --json or --pretty
  // beside it. In the help text "{n}" becomes a line break.
  root.arg(Arg::option("out", "out")
               .action(ArgAction::Append)
               .possible_values({{"a", {}, false}, {"b", {}, false}})
               .requires_if("b", "json_group")
               .help("Where to{n}write")
               .long_help("Where to write.\n\nSecond paragraph."));
  root.arg(Arg::flag("json", "json").group("json_group").help("JSON lines"));
  root.arg(Arg::flag("pretty", "pretty").group("json_group").help("Pretty JSON"));
  // The two flags have already joined by naming the group; this adds the rule that only one of
  // them may be given.
  root.group(ArgGroup("json_group").multiple(false));
  root.next_help_heading("General options");
  // Naming the group instead of a flag makes --plain clash with --json as well as with --pretty,
  // whichever comes first on the line.
  root.arg(Arg::flag("plain", "plain").conflicts_with("json_group").help("Plain text"));
  // Both aliases are accepted on the command line, but only "--top" is shown on the help page.
  root.arg(Arg::option("top_only", "top-only").visible_alias("top").hidden_alias("t-o"));
  root.arg(Arg::flag("secret", "secret").hidden());

  Command run("run");
  run.about("Run a thing").visible_alias("r").hidden_alias("x").after_help("Notes:\n  none\n");
  // Append lets this positional collect any number of words, which is why its max_values() is
  // nullopt.
  run.arg(Arg::positional("cmd").value_name("COMMAND").action(ArgAction::Append).help("What to run"));
  run.arg(Arg::flag("terminal", "terminal"));
  // Needs a command word or --terminal. Unlike json_group it is not limited to one member, so
  // "tool --terminal" is accepted with both.
  run.group(ArgGroup("target").member("cmd").member("terminal").required());
  // The value may be left out, which help shows by the brackets in "[<SCRIPT_TYPE>]".
  run.arg(Arg::option("script", "as-script")
              .action(ArgAction::OptionalValue)
              .value_name("SCRIPT_TYPE")
              .possible_values({{"cmd", {}, false}, {"sh", {}, false}}));
  // A path may hold bytes that are not UTF-8 but must not be empty. The plain string option --name
  // has the opposite rules: empty is fine, invalid UTF-8 is refused.
  run.arg(Arg::option("dir", "dir").value_name("PATH").value_kind(ValueKind::Path));
  run.arg(Arg::option("name", "name"));
  // The parsed pair is what gets stored, so the value has to be read back with that same pair
  // type.
  run.arg(Arg::option("set", "set")
              .value_name("NAME=VALUE")
              .parser(typed_parser<std::pair<std::string, std::string>>(parse_assignment)));
  run.arg(Arg::option("point", "point").value_names({"X", "Y", "Z"}).num_values(3));

  Command get("get");
  // Values are looked up by the id "version", while command lines and error messages use the
  // longer option name.
  get.arg(Arg::option("version", "tvx-version").value_name("TVX_VERSION").required());
  get.arg(Arg::positional("what").value_name("WHAT"));
  get.arg(Arg::option("by", "by")
              .default_value("name")
              .possible_values({{"name", {}, false}, {"id", {}, false}}));

  Command ghost("ghost");
  ghost.hidden();

  // The order matters to the definition test, which reads run at index 0 and ghost at index 2.
  root.subcommand(std::move(run)).subcommand(std::move(get)).subcommand(std::move(ghost));
  return root;
}

std::string describe(const ParseOutcome& outcome) {
  if (const auto* help = std::get_if<HelpDisplay>(&outcome))
    return "help display:\n" + help->text;
  if (const auto* usage = std::get_if<UsageError>(&outcome))
    return "usage error:\n" + usage->text;
  return "matches";
}

// GoogleTest's ASSERT macros cannot be used in a function that returns a value, so an unexpected
// outcome is recorded with ADD_FAILURE and the test goes on with empty Matches.
Matches accept(const Command& command, std::vector<std::string> args, const Env& env = {}) {
  ParseOutcome outcome = parse(command, std::move(args), fake_env(env));
  if (!std::holds_alternative<Matches>(outcome)) {
    ADD_FAILURE() << describe(outcome);
    return Matches();
  }
  return std::get<Matches>(std::move(outcome));
}

// The message of a usage error ("error: " and the usage trailer stripped), or a note of what came instead.
std::string refusal(const Command& command, std::vector<std::string> args, const Env& env = {}) {
  ParseOutcome outcome = parse(command, std::move(args), fake_env(env));
  const auto* usage = std::get_if<UsageError>(&outcome);
  // A wrong kind of outcome is returned as text, so the caller's comparison fails and shows what
  // the parse gave.
  if (usage == nullptr)
    return "<not refused: " + describe(outcome) + ">";
  const std::string& text = usage->text;
  // The search wants a blank line followed by "Usage: ", so a message with a blank line of its
  // own, such as the one with the tip about --top-only, is kept whole.
  const std::size_t end = text.find("\n\nUsage: ");
  if (!text.starts_with("error: ") || end == std::string::npos || !text.ends_with("\n"))
    return "<malformed: " + text + ">";
  // "error: " is 7 characters long. For "unexpected argument 'x' found" the trailer starts at 36,
  // so 29 characters are taken from position 7.
  return text.substr(7, end - 7);
}

// Version output arrives as a HelpDisplay too, so this also serves the version tests. Any other
// outcome comes back as a note that cannot match an expected page.
std::string help_of(const Command& command, std::vector<std::string> args, const Env& env = {}) {
  ParseOutcome outcome = parse(command, std::move(args), fake_env(env));
  const auto* help = std::get_if<HelpDisplay>(&outcome);
  return help == nullptr ? "<no help: " + describe(outcome) + ">" : help->text;
}

// Several rows pin down less obvious rules. After "--", "run" is a plain word and no subcommand
// name. A global flag counts once over both levels, so "-v run -v" is a repeat. "--level --json"
// does not take the next option as the value. "--level=" is an invalid empty value, while "--dir="
// counts as no value at all. A byte that is not UTF-8 is shown as the replacement character
// U+FFFD.
TEST(CliModelParse, RefusedCommandLines) {
  const Command command = test_command();
  const struct {
    std::vector<std::string> args;
    // Compared in full with what refusal returns, including the second line that lists the
    // possible values.
    std::string message;
  } cases[] = {
      {{"--nope"}, "unexpected argument '--nope' found"},
      {{"-q"}, "unexpected argument '-q' found"},
      {{"stray"}, "unrecognized subcommand 'stray'"},
      {{"--", "run"}, "unexpected argument 'run' found"},
      {{"--json=true"}, "unexpected value 'true' for '--json' found; no more were expected"},
      {{"-v=1"}, "unexpected value '1' for '--verbose' found; no more were expected"},
      {{"--json", "--json"}, "the argument '--json' cannot be used multiple times"},
      {{"-vv"}, "the argument '--verbose' cannot be used multiple times"},
      {{"-v", "run", "-v", "a"}, "the argument '--verbose' cannot be used multiple times"},
      {{"--level"},
       "a value is required for '--level <LEVEL>' but none was supplied\n"
       "  [possible values: low, high]"},
      {{"--level", "--json"},
       "a value is required for '--level <LEVEL>' but none was supplied\n"
       "  [possible values: low, high]"},
      {{"--level", "medium"}, "invalid value 'medium' for '--level <LEVEL>'\n  [possible values: low, high]"},
      {{"--level="}, "invalid value '' for '--level <LEVEL>'\n  [possible values: low, high]"},
      {{"--out", "A"}, "invalid value 'A' for '--out <OUT>'\n  [possible values: a, b]"},
      {{"--json", "--pretty"}, "the argument '--json' cannot be used with '--pretty'"},
      {{"--pretty", "--plain", "--json"}, "the argument '--pretty' cannot be used with '--plain'"},
      {{"--plain", "--json"}, "the argument '--plain' cannot be used with '--json'"},
      {{"--out", "a", "--out", "b"},
       "the following required arguments were not provided:\n  <--json|--pretty>"},
      {{"run"}, "the following required arguments were not provided:\n  <COMMAND...|--terminal>"},
      {{"run", "--top-only", "x", "a"},
       "unexpected argument '--top-only' found\n\n  tip: '--top-only' is accepted only before the subcommand "
       "name"},
      {{"run", "a", "--flag"}, "unexpected argument '--flag' found"},
      {{"run", "--terminal", "--dir", ""}, "a value is required for '--dir <PATH>' but none was supplied"},
      {{"run", "--terminal", "--dir="}, "a value is required for '--dir <PATH>' but none was supplied"},
      {{"run", "--terminal", "--name", "\xff"},
       "invalid value '\xEF\xBF\xBD' for '--name <NAME>': not valid UTF-8"},
      {{"run", "--terminal", "--set", "x"},
       "invalid value 'x' for '--set <NAME=VALUE>': incorrect format, expected 'NAME=VALUE'"},
      {{"run", "--terminal", "--as-script="},
       "invalid value '' for '--as-script [<SCRIPT_TYPE>]'\n"
       "  [possible values: cmd, sh]"},
      {{"run", "--terminal", "--as-script", "bash"},
       "invalid value 'bash' for '--as-script [<SCRIPT_TYPE>]'\n"
       "  [possible values: cmd, sh]"},
      {{"run", "--terminal", "--point", "1", "2"}, "'--point <X> <Y> <Z>' takes 3 values but 2 were given"},
      {{"get"}, "the following required arguments were not provided:\n  --tvx-version <TVX_VERSION>"},
      {{"get", "--tvx-version", "1", "w1", "w2"}, "unexpected argument 'w2' found"},
      {{"get", "--tvx-version", "1", "--by", "other"},
       "invalid value 'other' for '--by <BY>'\n  [possible values: name, id]"},
  };
  // One Command serves all rows, since parsing takes it as const; the printed arguments tell which
  // row failed.
  for (const auto& c : cases)
    EXPECT_EQ(refusal(command, c.args), c.message) << testing::PrintToString(c.args);
}

// Covers the parts that refusal strips. The usage line is that of the subcommand where parsing
// failed, not of the top level.
TEST(CliModelParse, UsageErrorLayout) {
  ParseOutcome outcome = parse(test_command(), {"run", "--nope"}, fake_env({}));
  ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
  EXPECT_EQ(std::get<UsageError>(outcome).text,
            "error: unexpected argument '--nope' found\n"
            "\n"
            "Usage: the tool run [OPTIONS] <COMMAND...|--terminal>\n"
            "\n"
            "For more information, try '--help'.\n");
}

TEST(CliModelParse, OptionalValueHasThreeStates) {
  const Command command = test_command();
  const struct {
    std::vector<std::string> args;
    // The outer optional tells whether the option was given, the inner one whether it had a value.
    // std::nullopt leaves the outer one empty; an empty optional<string> fills the outer one with
    // an empty inner one. In the third row --terminal follows --as-script and is read as an
    // option, not as its value.
    std::optional<std::optional<std::string>> expected;
  } cases[] = {
      {{"run", "--terminal"}, std::nullopt},
      {{"run", "--terminal", "--as-script"}, std::optional<std::string>()},
      {{"run", "--as-script", "--terminal"}, std::optional<std::string>()},
      {{"run", "--terminal", "--as-script", "sh"}, std::optional<std::string>("sh")},
      {{"run", "--terminal", "--as-script=cmd"}, std::optional<std::string>("cmd")},
  };
  for (const auto& c : cases) {
    const Matches root = accept(command, c.args);
    ASSERT_NE(root.subcommand_matches(), nullptr);
    EXPECT_EQ(root.subcommand_matches()->optional_value<std::string>("script").value(), c.expected)
        << testing::PrintToString(c.args);
  }
}

// Only the first "--" is consumed; the second one is kept as a word. The "-v" behind it is a word
// as well, so the global flag stays off.
TEST(CliModelParse, DoubleDashEndsOptions) {
  const Matches root = accept(test_command(), {"run", "--terminal", "--", "tool", "--flag", "-v", "--"});
  const Matches& run = *root.subcommand_matches();
  EXPECT_EQ(run.all<std::string>("cmd").value(), (std::vector<std::string>{"tool", "--flag", "-v", "--"}));
  EXPECT_FALSE(root.flag("verbose").value());
}

// Options may stand between the words of the list without ending it, and a lone "-" counts as a
// word.
TEST(CliModelParse, PositionalListTakesEveryPositionalWord) {
  const Matches root = accept(test_command(), {"r", "tool", "--name", "n", "arg", "-", "--terminal"});
  ASSERT_NE(root.subcommand_name(), nullptr);
  // The line used the alias "r", but the reported name is the real one, so callers need not know
  // the aliases.
  EXPECT_EQ(*root.subcommand_name(), "run");
  const Matches& run = *root.subcommand_matches();
  EXPECT_EQ(run.all<std::string>("cmd").value(), (std::vector<std::string>{"tool", "arg", "-"}));
  EXPECT_TRUE(run.flag("terminal").value());
  EXPECT_EQ(run.one<std::string>("name").value(), "n");
}

TEST(CliModelParse, GlobalsAreAcceptedAfterTheSubcommandAndStoredAtTheTop) {
  const Matches root = accept(test_command(), {"x", "a", "--verbose", "--level=HIGH"});
  EXPECT_EQ(*root.subcommand_name(), "run");  // hidden alias
  EXPECT_TRUE(root.flag("verbose").value());
  EXPECT_EQ(root.one<std::string>("level").value(), "HIGH");
  // The subcommand has no entry of its own for the global, so code that handles run must read it
  // from the top-level matches.
  EXPECT_EQ(root.subcommand_matches()->entry("verbose"), nullptr);
}

TEST(CliModelParse, AcceptedForms) {
  const Command command = test_command();
  // The auto return type yields a copy of the vector, so the result does not depend on the
  // temporary Matches passed in.
  const auto out_values = [](const Matches& m) { return m.all<std::string>("out").value(); };
  // Values keep the order in which they were given, in both the spaced and the "=" form. --json is
  // there because the value "b" demands a member of its group.
  EXPECT_EQ(out_values(accept(command, {"--out", "b", "--out=a", "--json"})),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(out_values(accept(command, {"--out", "a", "--out", "a"})), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(accept(command, {"--plain", "--verbose"}).flag("plain").value());
  // What is stored is the typed text: "l" is not turned into "low", and "LOW" stays in capitals.
  // The hidden value is accepted like the others.
  for (const char* level : {"low", "LOW", "l", "L", "secret"})
    EXPECT_EQ(accept(command, {"--level", level}).one<std::string>("level").value(), level);
  for (const char* alias : {"--top", "--t-o", "--top-only"})
    EXPECT_EQ(accept(command, {alias, "v"}).one<std::string>("top_only").value(), "v");

  const Matches empty_name = accept(command, {"run", "--terminal", "--name", ""});
  EXPECT_EQ(empty_name.subcommand_matches()->one<std::string>("name").value(), "");
  const Matches path = accept(command, {"run", "--terminal", "--dir", "\xff/x"});
  EXPECT_EQ(path.subcommand_matches()->one<std::filesystem::path>("dir").value(),
            std::filesystem::path("\xff/x"));
  const Matches set = accept(command, {"run", "--terminal", "--set", "a=b=c"});
  // The extra parentheses keep the commas inside the template arguments from being read as
  // separators of the macro's arguments.
  EXPECT_EQ((set.subcommand_matches()->one<std::pair<std::string, std::string>>("set").value()),
            (std::pair<std::string, std::string>("a", "b=c")));
  // One occurrence takes all three words, and they are read back as a list.
  const Matches point = accept(command, {"run", "--terminal", "--point", "1", "2", "3"});
  EXPECT_EQ(point.subcommand_matches()->all<std::string>("point").value(),
            (std::vector<std::string>{"1", "2", "3"}));
}

TEST(CliModelParse, EnvironmentSuppliesAbsentValuesByTheSameRules) {
  const Command command = test_command();
  const Matches from_env = accept(command, {}, {{"TOOL_LEVEL", "High"}});
  EXPECT_EQ(from_env.one<std::string>("level").value(), "High");
  EXPECT_EQ(from_env.source("level"), ValueSource::EnvVariable);
  // A value from the environment counts as given, unlike a default, for which contains() is false.
  EXPECT_TRUE(from_env.contains("level"));

  // The command line takes precedence, and source() tells which of the two supplied the value.
  const Matches option_wins = accept(command, {"--level", "low"}, {{"TOOL_LEVEL", "high"}});
  EXPECT_EQ(option_wins.one<std::string>("level").value(), "low");
  EXPECT_EQ(option_wins.source("level"), ValueSource::CommandLine);

  // The variable passes through the same check as the option; the message adds its name so the
  // user knows where to look.
  EXPECT_EQ(refusal(command, {}, {{"TOOL_LEVEL", "medium"}}),
            "invalid value 'medium' for '--level <LEVEL>' (from the environment variable TOOL_LEVEL)\n"
            "  [possible values: low, high]");
  // A variable set to an empty text is checked as a value and refused; it is not treated as unset.
  EXPECT_EQ(refusal(command, {}, {{"TOOL_LEVEL", ""}}),
            "invalid value '' for '--level <LEVEL>' (from the environment variable TOOL_LEVEL)\n"
            "  [possible values: low, high]");
}

TEST(CliModelParse, DefaultsFillAbsentValuesWithoutCountingAsGiven) {
  const Matches root = accept(test_command(), {"get", "--tvx-version", "1"});
  const Matches& get = *root.subcommand_matches();
  EXPECT_EQ(get.required<std::string>("by").value(), "name");
  EXPECT_EQ(get.source("by"), ValueSource::Default);
  EXPECT_FALSE(get.contains("by"));
  // Asking for an absent optional argument with one() succeeds and gives nullopt; required() would
  // return an error.
  EXPECT_EQ(get.one<std::string>("what").value(), std::nullopt);
  // An empty value after "=" satisfies a required string option, because the option itself was
  // given.
  EXPECT_EQ(accept(test_command(), {"get", "w", "--tvx-version="})
                .subcommand_matches()
                ->required<std::string>("version")
                .value(),
            "");
}

// Help wins over what would otherwise be missing: "run -h" and "get --help" give a page without
// their required arguments. In the last case "--help" is taken as the optional WHAT, which leaves
// "x" as the word too many.
TEST(CliModelParse, HelpOnEveryLevelStopsTheParse) {
  const Command command = test_command();
  EXPECT_TRUE(help_of(command, {"-h"}).starts_with("Usage: the tool [OPTIONS] [COMMAND]\n"));
  // Words after the request are not looked at, so the unknown "--nope" causes no error.
  EXPECT_TRUE(help_of(command, {"--help", "--nope"}).starts_with("Usage: the tool [OPTIONS] [COMMAND]\n"));
  // The request is also found inside a cluster of short flags, here after -v.
  EXPECT_TRUE(help_of(command, {"-vh"}).starts_with("Usage: the tool [OPTIONS] [COMMAND]\n"));
  EXPECT_TRUE(help_of(command, {"run", "-h"}).starts_with("Run a thing\n\nUsage: the tool run [OPTIONS]"));
  EXPECT_TRUE(help_of(command, {"get", "--help"}).starts_with("Usage: the tool get [OPTIONS]"));
  // What comes before the help request is checked as usual.
  EXPECT_EQ(refusal(command, {"--json", "--json", "-h"}),
            "the argument '--json' cannot be used multiple times");
  EXPECT_EQ(refusal(command, {"--help=yes"}),
            "unexpected value 'yes' for '--help' found; no more were expected");
  // After "--" it is a plain word.
  EXPECT_EQ(refusal(command, {"get", "--tvx-version", "1", "--", "--help", "x"}),
            "unexpected argument 'x' found");
}

TEST(CliModelHelp, ShortPage) {
  // The current value of the variable is printed in the page, so the environment is fixed to get
  // the same text on any machine.
  const std::string page = render_help(test_command(), HelpKind::Short, fake_env({{"TOOL_LEVEL", "high"}}));
  // The descriptions in all option sections share one column, set by the longest entry: 6 spaces,
  // 21 characters of "--top-only <TOP_ONLY>" and 2 more spaces make 29. The second line of the
  // --out text is indented to the same column.
  EXPECT_EQ(page,
            "Usage: the tool [OPTIONS] [COMMAND]\n"
            "\n"
            "Commands:\n"
            "  run  Run a thing [aliases: r]\n"
            "  get\n"
            "\n"
            "Options:\n"
            "  -v, --verbose              Talk more\n"
            "  -h, --help                 Print help (see more with '--help')\n"
            "\n"
            "Output options:\n"
            "      --level <LEVEL>        How much [env: TOOL_LEVEL=high] [possible values: low, high]\n"
            "      --out <OUT>            Where to\n"
            "                             write [possible values: a, b]\n"
            "      --json                 JSON lines\n"
            "      --pretty               Pretty JSON\n"
            "\n"
            "General options:\n"
            "      --plain                Plain text\n"
            "      --top-only <TOP_ONLY>  [aliases: --top]\n");
}

// After run's own options come the two global ones, --verbose and --level, with --level under its
// own heading. --out is not global and is missing here. The after_help text closes the page.
TEST(CliModelHelp, LongPageOfASubcommandShowsInheritedGlobals) {
  const std::string page = help_of(test_command(), {"run", "--help"});
  // help_of passes an empty environment, so the variable is shown with nothing after its "=". No
  // "General options" section appears, as none of its arguments is global.
  EXPECT_EQ(page,
            "Run a thing\n"
            "\n"
            "Usage: the tool run [OPTIONS] <COMMAND...|--terminal>\n"
            "\n"
            "Arguments:\n"
            "  [COMMAND]...\n"
            "          What to run\n"
            "\n"
            "Options:\n"
            "      --terminal\n"
            "\n"
            "      --as-script [<SCRIPT_TYPE>]\n"
            "          [possible values: cmd, sh]\n"
            "\n"
            "      --dir <PATH>\n"
            "\n"
            "      --name <NAME>\n"
            "\n"
            "      --set <NAME=VALUE>\n"
            "\n"
            "      --point <X> <Y> <Z>\n"
            "\n"
            "  -v, --verbose\n"
            "          Talk more\n"
            "\n"
            "  -h, --help\n"
            "          Print help\n"
            "\n"
            "Output options:\n"
            "      --level <LEVEL>\n"
            "          How much\n"
            "\n"
            "          [env: TOOL_LEVEL=]\n"
            "          [possible values: low, high]\n"
            "\n"
            "Notes:\n"
            "  none\n");
}

TEST(CliModelHelp, HiddenThingsStayOffThePageButAreAccepted) {
  const Command command = test_command();
  const std::string page = help_of(command, {"--help"});
  EXPECT_EQ(page.find("--secret"), std::string::npos);
  EXPECT_EQ(page.find("ghost"), std::string::npos);
  // Hidden aliases must not show up, not even beside the option they belong to.
  EXPECT_EQ(page.find("t-o"), std::string::npos);
  EXPECT_EQ(page.find("secret"), std::string::npos);  // the hidden possible value of --level
  EXPECT_NE(page.find("Print help (see a summary with '-h')"), std::string::npos);
  // The long page takes long_help in place of help and indents both paragraphs by ten spaces,
  // leaving the line between them empty.
  EXPECT_NE(page.find("          Where to write.\n\n          Second paragraph.\n"), std::string::npos);
  EXPECT_TRUE(accept(command, {"--secret"}).flag("secret").value());
  EXPECT_EQ(*accept(command, {"ghost"}).subcommand_name(), "ghost");
}

TEST(CliModelHelp, UsageLinesNameRequiredArgumentsAndDefaults) {
  const std::string page = help_of(test_command(), {"get", "-h"});
  // A required option is spelled out in the usage line, while the others are covered by
  // "[OPTIONS]". Brackets mark the positional as optional.
  EXPECT_TRUE(page.starts_with("Usage: the tool get [OPTIONS] --tvx-version <TVX_VERSION> [WHAT]\n")) << page;
  EXPECT_NE(page.find("--by <BY>"), std::string::npos);
  EXPECT_NE(page.find("[default: name] [possible values: name, id]"), std::string::npos) << page;
}

TEST(CliModelParse, VersionFlagComesFromTheVersionText) {
  Command command("tool");
  command.version("1.2.3");
  // The text is the command's name, the version and a line break, and it is delivered as a
  // HelpDisplay.
  EXPECT_EQ(help_of(command, {"--version"}), "tool 1.2.3\n");
  EXPECT_EQ(help_of(command, {"-V"}), "tool 1.2.3\n");
  EXPECT_NE(render_help(command, HelpKind::Short).find("  -V, --version  Print version\n"),
            std::string::npos);
  // The version text stays set; the setting alone makes the flag unknown to the parser.
  command.setting(Setting::DisableVersionFlag);
  EXPECT_EQ(refusal(command, {"--version"}), "unexpected argument '--version' found");
}

TEST(CliModelParse, HelpFlagCanBeDisabled) {
  Command command("tool");
  command.setting(Setting::DisableHelpFlag);
  ParseOutcome outcome = parse(command, {"-h"}, fake_env({}));
  ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
  // With the help flag off, the line that points to '--help' is dropped from the trailer. No
  // option is left either, so the usage line has no "[OPTIONS]".
  EXPECT_EQ(std::get<UsageError>(outcome).text, "error: unexpected argument '-h' found\n\nUsage: tool\n");
}

// Once an unknown word is taken as the subcommand, the words after it are kept unparsed, so "--x"
// is no error. Options in front of it are still parsed as the command's own.
TEST(CliModelParse, ExternalSubcommandTakesTheRest) {
  Command command("tool");
  command.arg(Arg::flag("quiet", "quiet"));
  command.setting(Setting::AllowExternalSubcommands);
  Matches root = accept(command, {"--quiet", "plugin", "--x", "y"});
  ASSERT_NE(root.subcommand_name(), nullptr);
  EXPECT_EQ(*root.subcommand_name(), "plugin");
  EXPECT_EQ(root.subcommand_matches()->raw_values(""), (std::vector<std::string>{"--x", "y"}));
  EXPECT_TRUE(root.flag("quiet").value());
}

// Wrong access comes back as an error in the Result. An unknown id reads as "not provided" through
// flag() but as a mismatch through one(), and asking for the wrong type also gives a mismatch.
TEST(CliModelMatches, AccessorsReportMisuse) {
  Matches root = accept(test_command(), {"--json", "run", "a"});
  EXPECT_EQ(root.flag("nope").error().message(), "The following required argument was not provided: nope");
  EXPECT_EQ(
      root.flag("level").error().message(),
      "Mismatch between definition and access of `level`. The argument takes values; it is not a switch.");
  EXPECT_EQ(root.one<std::string>("nope").error().message(),
            "Mismatch between definition and access of `nope`. Unknown argument id.");
  EXPECT_EQ(accept(test_command(), {"--level", "low"}).one<int>("level").error().message(),
            "Mismatch between definition and access of `level`. The value is not of the type asked for.");
  // The option exists but was not given, so required() reports an error where one() would give
  // nullopt.
  EXPECT_EQ(root.required<std::string>("top_only").error().message(),
            "The following required argument was not provided: top_only");
  EXPECT_EQ(root.source("json"), ValueSource::CommandLine);

  std::optional<std::pair<std::string, Matches>> sub = root.remove_subcommand();
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->first, "run");
  // The position counts over the whole line, not from the subcommand: --json is 0, run is 1 and a
  // is 2.
  EXPECT_EQ(sub->second.indices("cmd"), (std::vector<std::size_t>{2}));
  // Removing hands the name and matches to the caller, so root no longer reports a subcommand.
  EXPECT_EQ(root.subcommand_name(), nullptr);
}

TEST(CliModelDefinition, ExposesWhatTheDescriptionReads) {
  const Command command = test_command();
  EXPECT_EQ(command.name(), "tool");
  EXPECT_EQ(command.get_usage_name(), "the tool");
  ASSERT_EQ(command.subcommands().size(), 3U);
  EXPECT_TRUE(command.subcommands()[2].is_set(Setting::Hidden));
  EXPECT_FALSE(command.is_set(Setting::AllowExternalSubcommands));
  EXPECT_FALSE(command.get_version().has_value());

  const Arg* level = command.find_arg("level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->get_value_names(), std::vector<std::string>{"LEVEL"});
  EXPECT_EQ(level->max_values(), 1U);
  ASSERT_EQ(level->get_possible_values().size(), 3U);
  EXPECT_EQ(level->get_possible_values()[0].aliases, std::vector<std::string>{"l"});
  EXPECT_TRUE(level->get_possible_values()[2].hidden);
  EXPECT_EQ(level->get_heading(), "Output options");
  EXPECT_EQ(command.find_arg("verbose")->get_heading(), std::nullopt);
  // Even a flag gets a value name, made from its id in capitals; max_values() of 0 is what shows
  // that it takes none.
  EXPECT_EQ(command.find_arg("json")->get_value_names(), std::vector<std::string>{"JSON"});
  EXPECT_EQ(command.find_arg("json")->max_values(), 0U);

  const Command& run = command.subcommands()[0];
  // nullopt means no upper limit, which differs from the 0 of a flag.
  EXPECT_EQ(run.find_arg("cmd")->max_values(), std::nullopt);
  EXPECT_EQ(run.find_arg("script")->max_values(), 1U);
  EXPECT_EQ(run.find_arg("point")->max_values(), 3U);
  EXPECT_EQ(run.find_subcommand("x"), nullptr);
  // The lookup accepts hidden aliases and returns a pointer to the stored subcommand itself, so
  // the addresses are equal. run has no subcommands, and its own alias is not found from inside
  // it.
  EXPECT_EQ(command.find_subcommand("x"), &run);

  // Options and subcommands share one running position.
  EXPECT_EQ(command.find_arg("secret")->display_order(), 7U);
  EXPECT_EQ(command.subcommands()[0].display_order(), 8U);
  // run counts from 0 for itself. Its positional cmd was added first but takes no position, or
  // this would be 1.
  EXPECT_EQ(run.find_arg("terminal")->display_order(), 0U);

  const ArgGroup* json = command.find_group("json_group");
  ASSERT_NE(json, nullptr);
  // Members are listed in the order in which the flags joined, even though the group itself was
  // defined after them.
  EXPECT_EQ(json->members(), (std::vector<std::string>{"json", "pretty"}));
  EXPECT_FALSE(json->allows_multiple());
}

}  // namespace
}  // namespace quendal::cli_model
