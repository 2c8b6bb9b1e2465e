/*
 * Checks how a command tree becomes a description of its flags, arguments and subcommands, and how
 * that description is printed as JSON. The tests go from small parts to the whole: names and type
 * hints, the values of one argument, the records of a complete command, and lastly the exact text.
 * Helpers turn values into short strings, so that a table row can be compared and read at a
 * glance. Several tests pass extra records next to the command and pin down which record wins,
 * what it replaces and at which levels it applies.
 */
#include <gtest/gtest.h>

#include <quendal/common/cli_json.hpp>
#include <string>
#include <vector>

namespace quendal::cli_json {
namespace {

using cli_model::Arg;
using cli_model::ArgAction;
using cli_model::Command;
using cli_model::Setting;

// A short text of a description, so that tables compare readable strings.
std::string show(const ValuesDescription& description);

// Puts "; " between values, so their number stays visible: no values give an empty string, two
// paths give "type PATH; type PATH". An empty `out` marks the first value, which works because
// `show` returns some text for every form.
std::string show_list(const std::vector<ValuesDescription>& values) {
  std::string out;
  for (const ValuesDescription& value : values)
    out += (out.empty() ? "" : "; ") + show(value);
  return out;
}

// Puts a comma between the texts and none before the first. An empty list gives an empty string,
// so a key without values is shown as `k[]`.
std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts)
    out += (out.empty() ? "" : ",") + text;
  return out;
}

// Tries the forms one after another; the variant holds one of them at a time, so the order of the
// tests does not affect the result. A form that matches none of them ends as "unknown".
std::string show(const ValuesDescription& description) {
  if (const auto* form = std::get_if<Possible>(&description.form))
    return "possible[" + join(form->values) + "]";
  if (const auto* form = std::get_if<CommaArrayPossible>(&description.form))
    return "comma-array[" + join(form->values) + "]";
  if (const auto* form = std::get_if<KeyValues>(&description.form)) {
    // The two separators come first, then each key with its values. With "=" and "," and the keys
    // k (no values) and m (1 and 2) the text is `key-values = , k[] m[1,2]`.
    std::string out = "key-values " + form->key_value_sep + " " + form->item_sep;
    for (const auto& [key, values] : form->possible)
      out += " " + key + "[" + join(values) + "]";
    return out;
  }
  if (const auto* form = std::get_if<Type>(&description.form))
    return "type " + std::string(hint_name(form->hint));
  // Calls itself on the wrapped value, so an optional path reads `optional(type PATH)`. `inner` is
  // dereferenced without a test and has to be set.
  if (const auto* form = std::get_if<Optional>(&description.form))
    return "optional(" + show(*form->inner) + ")";
  return "unknown";
}

// An error becomes part of the returned text, so a failing table row shows its reason and the rows
// after it still run.
std::string values_of(const Arg& arg, const std::vector<DescriptionExtra>& extras = {}) {
  Result<std::vector<ValuesDescription>> values = describe_values(arg, extras);
  if (!values)
    return "<error: " + values.error().message() + ">";
  return show_list(*values);
}

// For commands that are expected to be describable. The error is read only when the check fails,
// since the streamed message is not evaluated otherwise. After a failure the caller gets an empty
// description, so tests that index into its lists should check the size first.
CliDescription describe(const Command& command, std::vector<DescriptionExtra> extras = {}) {
  Result<CliDescription> description = describe_command(command, std::move(extras));
  EXPECT_TRUE(description.has_value()) << description.error().message();
  return description ? std::move(*description) : CliDescription{};
}

// Keeps the order of the flags, so one comparison covers which flags are present, which are
// missing and how they are sorted.
std::vector<std::string> flag_names(const std::vector<FlagDescription>& flags) {
  std::vector<std::string> out;
  for (const FlagDescription& flag : flags)
    out.push_back(flag.name);
  return out;
}

std::vector<std::string> argument_names(const std::vector<ArgumentDescription>& arguments) {
  std::vector<std::string> out;
  for (const ArgumentDescription& argument : arguments)
    out.push_back(argument.name);
  return out;
}

// Returns a pointer into the vector it is given, or nullptr when no flag has the name. The pointer
// holds as long as that vector lives unchanged, so pass the flags of a named description, not of a
// temporary.
const FlagDescription* find(const std::vector<FlagDescription>& flags, std::string_view name) {
  for (const FlagDescription& flag : flags)
    if (flag.name == name)
      return &flag;
  return nullptr;
}

// Each underscore becomes one dash; runs are not merged and the ends are not trimmed, so "_a__b_"
// gives "-a--b-".
TEST(CliJson, DashedName) {
  const struct {
    std::string_view text, dashed;
  } cases[] = {{"show_path_only", "show-path-only"}, {"plain", "plain"}, {"_a__b_", "-a--b-"}, {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(dashed_name(c.text), c.dashed) << c.text;
}

TEST(CliJson, EveryHintNameReadsBackAsItsHint) {
  // The position in this list is the numeric value of the hint, for example 10 for PATH. A new
  // hint needs its name at the same place here as in the enumeration, or the names after it no
  // longer match.
  const std::vector<std::string_view> names = {
      "BUILD_INFO",     "DESCRIPTION",   "EMAIL",          "ERASE_OPTIONS",      "FILE", "NAME",
      "TVX_REPOSITORY", "TVX_VERSION",   "PACKAGE_INDEX",  "PACKAGE_REPOSITORY", "PATH", "PLATFORM",
      "SERIAL_PORT",    "SERIAL_NUMBER", "SERIAL_NUMBERS", "TOOLCHAIN_INDEX",    "URL",  "VERSION",
      "UNKNOWN"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto hint = static_cast<ValueTypeHint>(i);
    EXPECT_EQ(hint_name(hint), names[i]);
    // The reader expects a JSON string, so the bare name is put in quotes first.
    Result<ValueTypeHint> read = parse_value_type_hint("\"" + std::string(names[i]) + "\"");
    ASSERT_TRUE(read.has_value()) << names[i];
    EXPECT_EQ(*read, hint) << names[i];
  }
}

TEST(CliJson, ParseValueTypeHint) {
  const struct {
    std::string_view json;
    std::optional<ValueTypeHint> hint;  // none: an error
  } cases[] = {
      {R"("PATH")", ValueTypeHint::Path},
      {" \"URL\"\n", ValueTypeHint::Url},
      {R"("Path")", ValueTypeHint::Unknown},
      {R"("NAME=VALUE")", ValueTypeHint::Unknown},
      {R"("")", ValueTypeHint::Unknown},
      {R"("PA\u0054H")", ValueTypeHint::Path},
      {R"("PATH" x)", std::nullopt},
      {R"("PATH)", std::nullopt},
      {"PATH", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<ValueTypeHint> read = parse_value_type_hint(c.json);
    // Once both sides agree, a row that expects a hint surely has one to dereference below.
    ASSERT_EQ(read.has_value(), c.hint.has_value()) << c.json;
    if (c.hint) {
      EXPECT_EQ(*read, *c.hint) << c.json;
    }
  }
}

TEST(CliJson, ValueNamesThatCannotBeJsonStringsFail) {
  const struct {
    std::string_view name, reader_error;
  } cases[] = {
      {"A\"B", "trailing characters at line 1 column 4"},
      {"A\tB", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"A\\qB", "invalid escape at line 1 column 4"},
      {"AB\\", "EOF while parsing a string at line 1 column 5"},
  };
  for (const auto& c : cases) {
    Result<ValuesDescription> description = value_type_from_name(c.name, {}, Optionality::Required);
    ASSERT_FALSE(description.has_value()) << c.name;
    EXPECT_EQ(description.error().message(), "Deserialisation with fall back should never fail. Failed on '" +
                                                 std::string(c.name) +
                                                 "' with: " + std::string(c.reader_error));
  }
  // A valid escape is no error: its text is just no hint's name.
  Result<ValuesDescription> escaped = value_type_from_name("A\\nB", {}, Optionality::Optional);
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(show(*escaped), "optional(type UNKNOWN)");
}

// The list has one entry for each value taken in one use, not for each use: num_values(3) gives
// three entries, while Append still gives one. Three values that share a list of possible values
// repeat that list three times. The optional wrapper belongs to positional arguments, so an option
// whose value may be left out is described without it.
TEST(CliJson, ValuesOfOneOption) {
  const struct {
    Arg arg;
    std::string values;
  } cases[] = {
      // A switch has no values, whatever its value names.
      {Arg::flag("json", "json").value_name("PATH"), ""},
      {Arg::option("dir", "dir").value_name("PATH"), "type PATH"},
      {Arg::option("index", "index").value_name("URL"), "type URL"},
      {Arg::option("set", "set").value_name("NAME=VALUE"), "type UNKNOWN"},
      {Arg::option("dir", "dir").value_name("Path"), "type UNKNOWN"},
      // Without a value name of its own, the id in capitals names the value.
      {Arg::option("version", "version"), "type VERSION"},
      {Arg::option("point", "point").value_names({"PATH", "X", "URL"}).num_values(3),
       "type PATH; type UNKNOWN; type URL"},
      // Possible values win over the value name: name then aliases, hidden ones too.
      {Arg::option("level", "level")
           .value_name("PATH")
           .possible_values({{"low", {"l", "lo"}, false}, {"high", {}, false}, {"secret", {}, true}}),
       "possible[low,l,lo,high,secret]"},
      {Arg::option("mode", "mode").action(ArgAction::OptionalValue).possible_values({{"cmd", {}, false}}),
       "possible[cmd]"},
      {Arg::option("out", "out").action(ArgAction::Append).possible_values({{"a", {}, false}}),
       "possible[a]"},
      {Arg::option("three", "three").num_values(3).possible_values({{"a", {}, false}, {"b", {}, false}}),
       "possible[a,b]; possible[a,b]; possible[a,b]"},
      // Positional arguments: optional unless required.
      {Arg::positional("where").value_name("PATH"), "optional(type PATH)"},
      {Arg::positional("where").value_name("PATH").required(), "type PATH"},
      {Arg::positional("cmd").value_name("COMMAND").action(ArgAction::Append), "optional(type UNKNOWN)"},
      {Arg::positional("kind").possible_values({{"x", {}, false}}), "optional(possible[x])"},
      {Arg::positional("kind").possible_values({{"x", {}, false}}).action(ArgAction::Append),
       "optional(possible[x])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(values_of(c.arg), c.values) << c.arg.id();
}

// The first record for a value name wins, so PATH gives "first" and not "second". Names are
// compared with their case, which leaves "path" as UNKNOWN. With several value names each one is
// looked up separately, and possible values declared on the argument take precedence over a
// record.
TEST(CliJson, ValueNameRecordsReplaceTheTypeOfTheirName) {
  const std::vector<DescriptionExtra> extras = {
      ValueName{possible({"first"}), "PATH"},
      ValueName{possible({"second"}), "PATH"},
      ValueName{type(ValueTypeHint::File), "URL"},
  };
  const struct {
    Arg arg;
    std::string values;
  } cases[] = {
      {Arg::option("dir", "dir").value_name("PATH"), "possible[first]"},
      // Never wrapped, even for an optional positional.
      {Arg::positional("where").value_name("PATH"), "possible[first]"},
      {Arg::option("pair", "pair").value_names({"URL", "PATH"}).num_values(2), "type FILE; possible[first]"},
      {Arg::option("dir", "dir").value_name("path"), "type UNKNOWN"},
      {Arg::option("kind", "kind").value_name("PATH").possible_values({{"x", {}, false}}), "possible[x]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(values_of(c.arg, extras), c.values) << c.arg.id();
}

// A small tool with the features the description reads; nothing of it is the real program's.
Command test_command() {
  Command root("tool");
  // The id differs from the long name, which shows that the description takes `name` from the id.
  // The flag is global, yet it is expected only at the level that declares it and not among the
  // flags of `run`.
  root.arg(Arg::flag("verbose_output", "verbose").short_name('v').global());
  root.arg(Arg::option("dir", "dir").value_name("PATH"));
  // One hidden option and one hidden positional are declared because the description treats them
  // differently.
  root.arg(Arg::flag("secret", "secret").hidden());
  root.arg(Arg::positional("target").value_name("PATH"));
  root.arg(Arg::positional("ghost_arg").value_name("URL").hidden());

  Command run("run");
  run.visible_alias("r");
  run.arg(Arg::flag("show_path_only", "path").visible_alias("p"));
  // The id `dir` is used at the top and again here, which lets a test see whether one flag record
  // reaches both levels.
  run.arg(Arg::option("dir", "dir").value_name("PATH"));
  run.arg(Arg::positional("cmd").value_name("COMMAND").action(ArgAction::Append));
  Command deep("deep");
  deep.arg(Arg::option("where", "where").value_name("PATH"));
  // A hidden subcommand at the third level, to show that hidden ones are dropped at every depth
  // and not just directly below the root.
  Command deeper_ghost("gone");
  deeper_ghost.hidden();
  deep.subcommand(std::move(deeper_ghost));
  run.subcommand(std::move(deep));

  // Without arguments and with the help flag switched off, this command must end up with no flags
  // at all.
  Command bare("bare");
  bare.setting(Setting::DisableHelpFlag);

  Command ghost("ghost");
  ghost.hidden();
  ghost.arg(Arg::option("dir", "dir").value_name("PATH"));

  // The hidden command stands between the two visible ones, so `bare` moves up to index 1 in the
  // description.
  root.subcommand(std::move(run)).subcommand(std::move(ghost)).subcommand(std::move(bare));
  return root;
}

TEST(CliJson, FlagsArgumentsAndSubcommands) {
  const CliDescription description = describe(test_command());
  // `secret` is left out because it is hidden, and the generated help flag comes after the
  // declared ones.
  EXPECT_EQ(flag_names(description.flags), (std::vector<std::string>{"verbose-output", "dir", "help"}));
  const FlagDescription* verbose = find(description.flags, "verbose-output");
  ASSERT_NE(verbose, nullptr);
  EXPECT_EQ(verbose->long_name, "verbose");
  EXPECT_EQ(verbose->short_name, 'v');
  // The generated help flag is described without a short name and without values.
  EXPECT_EQ(*find(description.flags, "help"), (FlagDescription{"help", "help", std::nullopt, {}}));
  // Hidden positional arguments stay.
  EXPECT_EQ(argument_names(description.arguments), (std::vector<std::string>{"target", "ghost-arg"}));
  EXPECT_EQ(show_list(description.arguments[1].values), "optional(type URL)");
  EXPECT_FALSE(description.allow_external_subcommands);

  // The hidden subcommand is gone with everything below it; aliases are not described.
  ASSERT_EQ(description.subcommands.size(), 2U);
  const SubcommandDescription& run = description.subcommands[0];
  EXPECT_EQ(run.name, "run");
  EXPECT_EQ(flag_names(run.flags), (std::vector<std::string>{"show-path-only", "dir", "help"}));
  EXPECT_EQ(find(run.flags, "show-path-only")->long_name, "path");
  EXPECT_EQ(argument_names(run.arguments), (std::vector<std::string>{"cmd"}));
  ASSERT_EQ(run.subcommands.size(), 1U);
  EXPECT_EQ(run.subcommands[0].name, "deep");
  EXPECT_TRUE(run.subcommands[0].subcommands.empty());
  EXPECT_EQ(description.subcommands[1].name, "bare");
  EXPECT_TRUE(description.subcommands[1].flags.empty());
}

// `top` holds the flags expected for the root and `sub` those of its subcommand. The version flag
// appears when there is a version text and neither kind of setting disables it, and it stands
// before help. Disabling help with a plain setting affects the root alone, so the subcommand keeps
// its help flag.
TEST(CliJson, VersionAndHelpFlags) {
  const struct {
    const char* what;
    bool version_text;
    std::vector<Setting> settings, global_settings;
    std::vector<std::string> top, sub;
  } cases[] = {
      {"plain", false, {}, {}, {"dir", "help"}, {"help"}},
      {"version text", true, {}, {}, {"dir", "version", "help"}, {"help"}},
      {"version disabled", true, {Setting::DisableVersionFlag}, {}, {"dir", "help"}, {"help"}},
      {"version disabled globally", true, {}, {Setting::DisableVersionFlag}, {"dir", "help"}, {"help"}},
      {"help disabled", true, {Setting::DisableHelpFlag}, {}, {"dir", "version"}, {"help"}},
  };
  for (const auto& c : cases) {
    Command root("tool");
    if (c.version_text)
      root.version("1.0");
    for (Setting setting : c.settings)
      root.setting(setting);
    for (Setting setting : c.global_settings)
      root.global_setting(setting);
    root.arg(Arg::option("dir", "dir").value_name("PATH"));
    Command sub("sub");
    // The subcommand has a version text in every row, so the absence of a version flag there is
    // not due to a missing text.
    sub.version("2.0");
    root.subcommand(std::move(sub));
    const CliDescription description = describe(root);
    EXPECT_EQ(flag_names(description.flags), c.top) << c.what;
    ASSERT_EQ(description.subcommands.size(), 1U) << c.what;
    EXPECT_EQ(flag_names(description.subcommands[0].flags), c.sub) << c.what;
  }
  // The tool has no arguments of its own, so the version flag comes first. It is copied, because a
  // reference into the temporary description would dangle after this statement.
  const FlagDescription version = describe(Command("tool").version("1.0")).flags.front();
  EXPECT_EQ(version, (FlagDescription{"version", "version", std::nullopt, {}}));
}

// The setting counts for the command itself whether it is made for that command alone or globally.
TEST(CliJson, ExternalSubcommands) {
  EXPECT_TRUE(
      describe(Command("tool").setting(Setting::AllowExternalSubcommands)).allow_external_subcommands);
  EXPECT_TRUE(
      describe(Command("tool").global_setting(Setting::AllowExternalSubcommands)).allow_external_subcommands);
}

// Each further Argument record ends up before the earlier ones: a, then b, in front of the tool's
// own arguments gives b, a, target, ghost-arg. The ValueName record between them takes no place in
// the list but still changes the values of `target`. `run` keeps just its own `cmd`.
TEST(CliJson, ArgumentRecordsComeFirstInReverseOrderAtTheTopOnly) {
  const CliDescription description =
      describe(test_command(), {Argument{"a", {possible({"x"})}}, ValueName{possible({"p"}), "PATH"},
                                Argument{"b", {type(ValueTypeHint::Url), Unknown{}}}});
  EXPECT_EQ(argument_names(description.arguments),
            (std::vector<std::string>{"b", "a", "target", "ghost-arg"}));
  EXPECT_EQ(show_list(description.arguments[0].values), "type URL; unknown");
  EXPECT_EQ(show_list(description.arguments[1].values), "possible[x]");
  EXPECT_EQ(show_list(description.arguments[2].values), "possible[p]");
  EXPECT_EQ(argument_names(description.subcommands[0].arguments), (std::vector<std::string>{"cmd"}));
}

TEST(CliJson, FlagRecordsReplaceTheValuesOfTheOptionTheyName) {
  // Two values for an option that takes one: the values of a record are used as given and are not
  // matched against the number the option declares.
  const std::vector<ValuesDescription> replaced = {CommaArrayPossible{{"a", "b"}}, Unknown{}};
  // Of these five records only the first one for `dir` has an effect. The others name an id that
  // does not exist, a positional argument, an id already handled, and a name with a dash where the
  // id has an underscore.
  const CliDescription description = describe(test_command(), {
                                                                  Flag{"nothing", {possible({"x"})}},
                                                                  Flag{"target", {possible({"x"})}},
                                                                  Flag{"dir", replaced},
                                                                  Flag{"dir", {possible({"second"})}},
                                                                  Flag{"verbose-output", {possible({"x"})}},
                                                              });
  // The first record for an id wins, at every level; ids are compared before "_" becomes "-".
  EXPECT_EQ(find(description.flags, "dir")->values, replaced);
  EXPECT_EQ(find(description.subcommands[0].flags, "dir")->values, replaced);
  EXPECT_TRUE(find(description.flags, "verbose-output")->values.empty());
  // Positional arguments are not options: a record naming one changes nothing.
  EXPECT_EQ(show_list(description.arguments[0].values), "optional(type PATH)");
  // No record names `where`, so its values still come from its value name.
  EXPECT_EQ(show_list(find(description.subcommands[0].subcommands[0].flags, "where")->values), "type PATH");
}

// The bad name sits in a subcommand, which shows that an error at any depth fails the whole call
// instead of yielding a partial text. Just the start of the message is compared, as the part from
// the JSON reader is covered by the test of value names.
TEST(CliJson, AValueNameThatCannotBeReadFailsTheDescription) {
  Command root("tool");
  Command sub("sub");
  sub.arg(Arg::option("bad", "bad").value_name("A\"B"));
  root.subcommand(std::move(sub));
  Result<std::string> text = describe_command_json(root, {});
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().message().starts_with(
      "Deserialisation with fall back should never fail. Failed on 'A\"B' with: "))
      << text.error().message();
  // A record for that value name is used before the name would be read.
  EXPECT_TRUE(describe_command_json(root, {ValueName{possible({}), "A\"B"}}).has_value());
}

// Compares the complete text, so key order, indentation and the lack of a final line feed all
// count. A missing short name is printed as null and an empty list as []. An unknown value is a
// plain string, while the other forms are objects with a single key. The entry
// allow_external_subcommands exists at the top level only.
TEST(CliJson, PrettyTextWithKeysInRecordOrder) {
  Command root("tool");
  root.arg(Arg::flag("json_output", "json"));
  root.arg(Arg::option("level", "level").short_name('l').possible_values({{"low", {}, false}}));
  root.arg(Arg::option("assign", "set").value_name("NAME=VALUE"));
  root.arg(Arg::positional("where").value_name("PATH"));
  Command sub("sub");
  sub.arg(Arg::option("url", "url").value_name("URL"));
  root.subcommand(std::move(sub));
  // The flag record names the id `assign`, not the long name `set`. Its keys are printed as pairs
  // in a list rather than as an object, which keeps them in the order given here.
  const std::vector<DescriptionExtra> extras = {
      Argument{"first", {Unknown{}, CommaArrayPossible{{"a", "b"}}}},
      Flag{"assign", {KeyValues{"=", ",", {{"k", {}}, {"m", {"1", "2"}}}}}},
  };
  Result<std::string> text = describe_command_json(root, extras);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, R"({
  "flags": [
    {
      "name": "json-output",
      "long": "json",
      "short": null,
      "values": []
    },
    {
      "name": "level",
      "long": "level",
      "short": "l",
      "values": [
        {
          "possible": [
            "low"
          ]
        }
      ]
    },
    {
      "name": "assign",
      "long": "set",
      "short": null,
      "values": [
        {
          "key-values": {
            "key_value_sep": "=",
            "item_sep": ",",
            "possible": [
              [
                "k",
                []
              ],
              [
                "m",
                [
                  "1",
                  "2"
                ]
              ]
            ]
          }
        }
      ]
    },
    {
      "name": "help",
      "long": "help",
      "short": null,
      "values": []
    }
  ],
  "arguments": [
    {
      "name": "first",
      "values": [
        "unknown",
        {
          "comma-array-possible": [
            "a",
            "b"
          ]
        }
      ]
    },
    {
      "name": "where",
      "values": [
        {
          "optional": {
            "type": "PATH"
          }
        }
      ]
    }
  ],
  "subcommands": [
    {
      "name": "sub",
      "flags": [
        {
          "name": "url",
          "long": "url",
          "short": null,
          "values": [
            {
              "type": "URL"
            }
          ]
        },
        {
          "name": "help",
          "long": "help",
          "short": null,
          "values": []
        }
      ],
      "arguments": [],
      "subcommands": []
    }
  ],
  "allow_external_subcommands": false
})");
}

// With the help flag disabled nothing is left to describe, yet all four keys must be present, with
// empty lists written on one line.
TEST(CliJson, EmptyCommand) {
  Command root("tool");
  root.setting(Setting::DisableHelpFlag);
  EXPECT_EQ(
      describe_command_json(root, {}),
      "{\n  \"flags\": [],\n  \"arguments\": [],\n  \"subcommands\": [],\n  \"allow_external_subcommands\": "
      "false\n}");
}

}  // namespace
}  // namespace quendal::cli_json
