#include <gtest/gtest.h>

#include <quendal/toolchain_manager/cli/config_options.hpp>
#include <quendal/toolchain_manager/cli/options.hpp>

namespace quendal::cli {
namespace {

using config::ConfigVariable;

// Shared tail of each unknown-variable message. It is compared literally, so the names and their
// order here must match what the library prints.
const std::string kAvailable = "(available variables: [\"install-dir\", \"toolchain-index\"])";

constexpr ConfigAssignmentError::Kind kIncorrectFormat = ConfigAssignmentError::Kind::IncorrectFormat;
constexpr ConfigAssignmentError::Kind kVariableError = ConfigAssignmentError::Kind::VariableError;
constexpr ConfigAssignmentError::Kind kEmptyValue = ConfigAssignmentError::Kind::EmptyValue;

struct SetCase {
  std::string text;
  std::vector<ConfigAssignment> assignments;  // when accepted
  std::string message;                        // when refused
  ConfigAssignmentError::Kind kind{};         // when refused
};

TEST(CliConfig, SetList) {
  const SetCase cases[] = {
      {"install-dir=D:\\tc", {{ConfigVariable::InstallDir, "D:\\tc"}}, "", {}},
      {"toolchain-index=a=b", {{ConfigVariable::ToolchainIndexUrl, "a=b"}}, "", {}},
      {"install-dir= x ", {{ConfigVariable::InstallDir, " x "}}, "", {}},
      {"install-dir=a,toolchain-index=b,install-dir=c",
       {{ConfigVariable::InstallDir, "a"},
        {ConfigVariable::ToolchainIndexUrl, "b"},
        {ConfigVariable::InstallDir, "c"}},
       "",
       {}},
      {"install-dir=", {}, "value was empty", kEmptyValue},
      {"foo=", {}, "unknown variable 'foo' " + kAvailable, kVariableError},
      {"Install-Dir=x", {}, "unknown variable 'Install-Dir' " + kAvailable, kVariableError},
      {" install-dir=x", {}, "unknown variable ' install-dir' " + kAvailable, kVariableError},
      {"=x", {}, "input was empty", kVariableError},
      {"=", {}, "input was empty", kVariableError},
      {"install-dir", {}, "incorrect format, expected 'NAME=VALUE'", kIncorrectFormat},
      {"", {}, "incorrect format, expected 'NAME=VALUE'", kIncorrectFormat},
      {"install-dir=D:\\tc,", {}, "incorrect format, expected 'NAME=VALUE'", kIncorrectFormat},
      {",install-dir=x", {}, "incorrect format, expected 'NAME=VALUE'", kIncorrectFormat},
      {"install-dir=a,,toolchain-index=b", {}, "incorrect format, expected 'NAME=VALUE'", kIncorrectFormat},
      // The first refused item is the one reported.
      {"install-dir=,foo=x", {}, "value was empty", kEmptyValue},
      {"foo=x,install-dir=", {}, "unknown variable 'foo' " + kAvailable, kVariableError},
      {"bad\"name=x", {}, "unknown variable 'bad\"name' " + kAvailable, kVariableError},
  };
  for (const SetCase& c : cases) {
    const auto result = parse_config_set_list(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << display_assignment_error(result.error());
      EXPECT_EQ(*result, c.assignments) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(display_assignment_error(result.error()), c.message) << c.text;
      EXPECT_EQ(result.error().kind, c.kind) << c.text;
    }
  }
}

TEST(CliConfig, OneAssignmentSplitsAtTheFirstEquals) {
  // By the rules of the table above, the list parser would cut this text at the comma and be left
  // with "c", an item without '='. The single-item parser keeps the whole URL.
  const auto assignment = parse_config_assignment("toolchain-index=https://h/x?a=b,c");
  ASSERT_TRUE(assignment.has_value());
  EXPECT_EQ(assignment->variable, ConfigVariable::ToolchainIndexUrl);
  EXPECT_EQ(assignment->value, "https://h/x?a=b,c");  // the item itself is not split at commas
}

TEST(CliConfig, UnsetList) {
  struct Case {
    std::string text;
    std::vector<ConfigVariable> variables;  // when accepted
    std::string message;                    // when refused
  };
  // Items here are bare names, so an empty one is "input was empty" rather than a format error,
  // and "install-dir=x" is looked up whole as a name. Repeats are kept in order. In the last row
  // the misspelt second item is reported, not the empty third one, because checking goes from left
  // to right.
  const Case cases[] = {
      {"toolchain-index", {ConfigVariable::ToolchainIndexUrl}, ""},
      {"install-dir,toolchain-index", {ConfigVariable::InstallDir, ConfigVariable::ToolchainIndexUrl}, ""},
      {"install-dir,install-dir", {ConfigVariable::InstallDir, ConfigVariable::InstallDir}, ""},
      {"", {}, "input was empty"},
      {"toolchain-index,,install-dir", {}, "input was empty"},
      {"install-dir,", {}, "input was empty"},
      {"foo", {}, "unknown variable 'foo' " + kAvailable},
      {"install-dir=x", {}, "unknown variable 'install-dir=x' " + kAvailable},
      {"install-dir,Toolchain-Index,", {}, "unknown variable 'Toolchain-Index' " + kAvailable},
  };
  for (const Case& c : cases) {
    const auto result = parse_config_unset_list(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(result.has_value()) << c.text;
      EXPECT_EQ(*result, c.variables) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(config::display_variable_error(result.error()), c.message) << c.text;
    }
  }
}

TEST(CliConfig, ActionFromOptions) {
  using Updates = VariableUpdates;
  struct Case {
    ConfigOpts opts;
    std::optional<ConfigAction> action;  // nullopt: the duplicate error
  };
  // A set variable maps to its value and an unset one to nullopt, both in the same `Updates`. The
  // row that unsets toolchain-index before install-dir expects them listed the other way round, so
  // equality must not depend on the order of the options. A repeat is refused within `--set`,
  // within `--unset` and across the two.
  const Case cases[] = {
      {{.show = true}, ConfigAction(ConfigShow{})},
      {{.restore_default = true}, ConfigAction(ConfigRestoreDefault{})},
      {{.set = {{{ConfigVariable::InstallDir, "D:\\tc"}}}},
       ConfigAction(ConfigUpdate{Updates{{ConfigVariable::InstallDir, "D:\\tc"}}})},
      {{.set = {{{ConfigVariable::InstallDir, "D:\\a"}}}, .unset = {{ConfigVariable::ToolchainIndexUrl}}},
       ConfigAction(ConfigUpdate{Updates{{ConfigVariable::InstallDir, "D:\\a"},
                                         {ConfigVariable::ToolchainIndexUrl, std::nullopt}}})},
      {{.unset = {{ConfigVariable::ToolchainIndexUrl, ConfigVariable::InstallDir}}},
       ConfigAction(ConfigUpdate{Updates{{ConfigVariable::InstallDir, std::nullopt},
                                         {ConfigVariable::ToolchainIndexUrl, std::nullopt}}})},
      {{.set = {{{ConfigVariable::InstallDir, "D:\\a"}, {ConfigVariable::InstallDir, "D:\\b"}}}},
       std::nullopt},
      {{.unset = {{ConfigVariable::InstallDir, ConfigVariable::InstallDir}}}, std::nullopt},
      {{.set = {{{ConfigVariable::InstallDir, "D:\\a"}}}, .unset = {{ConfigVariable::InstallDir}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<ConfigAction> action = config_action_from_opts(c.opts);
    if (c.action) {
      ASSERT_TRUE(action.has_value()) << action.error().message();
      EXPECT_EQ(*action, *c.action);
    } else {
      ASSERT_FALSE(action.has_value());
      // One expected chain serves all refused rows because each of them repeats install-dir; a row
      // repeating another variable would need its own text.
      EXPECT_EQ(action.error().chain(),
                (std::vector<std::string>{"Can't set/unset the same variable twice",
                                          "Variable `install-dir` found multiple times"}));
    }
  }
}

TEST(CliConfig, TheFirstRepeatedVariableIsReported) {
  // --set toolchain-index=a,install-dir=b --unset install-dir,toolchain-index: install-dir repeats first.
  ConfigOpts opts{.set = {{{ConfigVariable::ToolchainIndexUrl, "a"}, {ConfigVariable::InstallDir, "b"}}},
                  .unset = {{ConfigVariable::InstallDir, ConfigVariable::ToolchainIndexUrl}}};
  EXPECT_EQ(config_action_from_opts(opts).error().cause()->message(),
            "Variable `install-dir` found multiple times");
  // `unset` keeps its earlier value, so the sequence is now toolchain-index, toolchain-index,
  // install-dir, toolchain-index, and the repeat is found at the second item.
  opts.set = {{{ConfigVariable::ToolchainIndexUrl, "a"}, {ConfigVariable::ToolchainIndexUrl, "b"}}};
  EXPECT_EQ(config_action_from_opts(opts).error().cause()->message(),
            "Variable `toolchain-index` found multiple times");
}

// Options that pick no action are a broken precondition, not a user mistake, and still come back
// as an error value instead of ending the process. Unlike the duplicate error, this one has a
// single level, hence the null cause.
TEST(CliConfig, NoOptionIsAnInternalError) {
  const Result<ConfigAction> action = config_action_from_opts(ConfigOpts{});
  ASSERT_FALSE(action.has_value());
  EXPECT_EQ(action.error().message(),
            "internal error: entered unreachable code: critical parsing error: invalid argument combination");
  EXPECT_EQ(action.error().cause(), nullptr);
}

}  // namespace
}  // namespace quendal::cli
