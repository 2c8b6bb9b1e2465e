#include <gtest/gtest.h>

#include <quendal/toolchain_manager/cli.hpp>

namespace quendal::cli {
namespace {

const cli_model::Environment kNoEnv = [](const std::string&) { return std::optional<std::string>(); };

TEST(Cli, CommandDefinition) {
  const cli_model::Command command = build_command();
  EXPECT_EQ(command.name(), "quendal-toolchain-manager");
  EXPECT_EQ(command.get_usage_name(), "quendal toolchain-manager");
  EXPECT_FALSE(command.get_version().has_value());
  EXPECT_FALSE(command.is_set(cli_model::Setting::DisableHelpFlag));
  ASSERT_NE(command.find_group("Opt"), nullptr);
  EXPECT_TRUE(command.find_group("Opt")->members().empty());
  std::vector<std::string> ids;
  for (const cli_model::Arg& arg : command.args())
    ids.push_back(arg.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"log_level", "log_output", "json_output", "json_pretty_output",
                                           "skip_overhead", "changelog", "changelog_full", "show_version",
                                           "help_extended", "show_license", "json_args", "prepare_offline"}));
  EXPECT_EQ(command.find_arg("prepare_offline")->get_heading(), "General options");
  ASSERT_EQ(command.subcommands().size(), 1U);
  EXPECT_EQ(command.subcommands()[0].name(), "help");
}

TEST(Cli, NoArgumentsGiveTheDefaults) {
  ParseResult result = parse_arguments({}, kNoEnv);
  ASSERT_TRUE(std::holds_alternative<Opt>(result));
  const Opt& opt = std::get<Opt>(result);
  EXPECT_FALSE(opt.common_arguments.show_version);
  EXPECT_FALSE(opt.common_arguments.help_subcommand.has_value());
  EXPECT_EQ(opt.common_arguments.logger_arguments.log_level, std::nullopt);
  EXPECT_EQ(opt.hidden_arguments.prepare_offline, std::nullopt);
}

TEST(Cli, HelpSubcommandWithGlobalsAfterIt) {
  ParseResult result = parse_arguments({"help", "--text", "--json-pretty", "--log-level", "warn"}, kNoEnv);
  ASSERT_TRUE(std::holds_alternative<Opt>(result));
  const Opt& opt = std::get<Opt>(result);
  ASSERT_TRUE(opt.common_arguments.help_subcommand.has_value());
  EXPECT_TRUE(opt.common_arguments.help_subcommand->opts.text);
  EXPECT_TRUE(opt.common_arguments.output_arguments.json_pretty_output);
  EXPECT_EQ(opt.common_arguments.logger_arguments.log_level, log::Level::Warn);
}

TEST(Cli, HelpAndUsageErrorsNameTheTool) {
  ParseResult help = parse_arguments({"-h"}, kNoEnv);
  ASSERT_TRUE(std::holds_alternative<cli_model::HelpDisplay>(help));
  EXPECT_TRUE(std::get<cli_model::HelpDisplay>(help).text.starts_with(
      "Usage: quendal toolchain-manager [OPTIONS] [COMMAND]\n\nCommands:\n  help  Show comprehensive "
      "documentation\n"));

  ParseResult refused = parse_arguments({"--license", "--json"}, kNoEnv);
  ASSERT_TRUE(std::holds_alternative<cli_model::UsageError>(refused));
  EXPECT_EQ(std::get<cli_model::UsageError>(refused).text,
            "error: the argument '--license' cannot be used with '--json'\n"
            "\n"
            "Usage: quendal toolchain-manager [OPTIONS] [COMMAND]\n"
            "\n"
            "For more information, try '--help'.\n");
}

}  // namespace
}  // namespace quendal::cli
