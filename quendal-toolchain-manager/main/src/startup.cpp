#include <fmt/format.h>

#include <chrono>
#include <quendal/common/changelog.hpp>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/help.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/logger.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/main/json_args.hpp>
#include <quendal/toolchain_manager/main/startup.hpp>
#include <quendal/toolchain_manager/program/program.hpp>

namespace quendal::main {
namespace {

using program::kLogTarget;
using program::kProgramName;

// Feeds log records into the JSON stream; nothing in text mode. A record that cannot be written is
// kept by the writer, which ends the run with it.
logger::Sink json_log_sink(const output::Output& output) {
  return [output](log::Level level, std::string_view message) {
    if (const output::Json* json = output.json()) {
      (void)output::write_json_message(
          *json, output::make_log_entry(level, message, std::chrono::system_clock::now()));
    }
  };
}

// The --version result: the record's text (made beforehand, since shortening the hash can fail) and its
// JSON value.
struct VersionResult {
  version::VersionInfo info;
  std::string text;
};
std::string text_form(const VersionResult& result) {
  return result.text;
}
Result<nlohmann::json> json_form(const VersionResult& result) {
  return version::version_info_to_value(result.info);
}

Result<> show_version(const output::Output& output) {
  VersionResult result{program::tool_version_info(), {}};
  if (output.json() == nullptr)
    result.text = QTRY(version::format_version_text(result.info));
  return output::info(output, result);
}

Result<> print_short_help() {
  return output::print_raw(cli_model::render_help(build_command(), cli_model::HelpKind::Short));
}

}  // namespace

std::string invocation_line(const version::VersionInfo& info, const std::vector<std::string>& args) {
  std::string joined;
  for (const std::string& arg : args) {
    joined += utf8::to_lossy(arg);
    joined += ' ';
  }
  return fmt::format("{} (version = {}, platform = {}) invoked with {}", info.name, info.version, info.host,
                     joined);
}

Result<> start_up(Opt opt, const output::Output& output, const std::vector<std::string>& args) {
  const cli_common::CommonArguments& common = opt.common_arguments;

  if (auto installed = logger::init_logger(common.logger_arguments, json_log_sink(output)); !installed) {
    return fail(logger::instantiation_error(installed.error()));
  }
  if (log::enabled(log::Level::Info))
    log::info(kLogTarget, "{}", invocation_line(program::tool_version_info(), args));

  if (common.show_version)
    return show_version(output);

  // An unreadable configuration is no reason to stop: the defaults serve, without a word.
  Result<config::Config> loaded = config::load_config();
  config::Config configuration = loaded ? std::move(*loaded) : config::default_config();

  // A log record that could not reach the JSON stream has ended the run: no action starts after it.
  if (std::optional<Error> failure = output::write_failure(output))
    return fail(std::move(*failure));

  if (common.json_args)
    return print_json_args(QTRY(build_description_extras(configuration)));

  if (common.changelog_arguments.changelog || common.changelog_arguments.changelog_full) {
    return output::print_raw(
        changelog::changelog_output(program::kChangelog, common.changelog_arguments.changelog_full));
  }
  if (common.help_subcommand) {
    const cli_common::HelpOpts& help_opts = common.help_subcommand->opts;
    return help::show_documentation(
        kProgramName, help_opts.text ? help::DocForm::Markdown : help::DocForm::Html,
        help_opts.show_path_only ? help::DocAction::PathOnly : help::DocAction::Show);
  }
  if (common.help_extended) {
    return help::show_documentation(kProgramName, help::DocForm::Html, help::DocAction::Show);
  }
  if (common.show_license) {
    return output::info(output, QTRY(help::license_text(kProgramName)));
  }
  if (opt.command)
    return dispatch(std::move(*opt.command), std::move(configuration), output);
  return print_short_help();
}

}  // namespace quendal::main
