/*
 * Turns the parsed command line into one finished run. `start_up` installs the logger first, then
 * walks a fixed order of early exits (version, changelog, documentation, license), and only at the
 * end hands a subcommand to `dispatch` or prints the short help. The configuration is loaded once,
 * after the version exit, and moved into `dispatch`, which lays per-run overrides on its own copy.
 * Failures travel back as `Result` values, and one `Output` object is handed on so that messages,
 * log records and handlers agree on text or JSON form.
 */
#include <fmt/format.h>

#include <chrono>
#include <quendal/common/build_info.hpp>
#include <quendal/common/build_settings.hpp>
#include <quendal/common/changelog.hpp>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/help.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/logger.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/changelog_text.hpp>
#include <quendal/toolchain_manager/config.hpp>
#include <quendal/toolchain_manager/config_command.hpp>
#include <quendal/toolchain_manager/handlers.hpp>
#include <quendal/toolchain_manager/startup.hpp>
#include <type_traits>
#include <variant>

namespace quendal::main {
namespace {

// Feeds log records into the JSON stream; nothing in text mode.
logger::Sink json_log_sink(const output::Output& output) {
  // `output` is captured by value, so the sink does not refer to the caller's object once the
  // logger holds it.
  return [output](log::Level level, std::string_view message) {
    if (const output::Json* json = output.json()) {
      output::write_json_message(*json,
                                 output::make_log_entry(level, message, std::chrono::system_clock::now()));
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

Result<void> show_version(const output::Output& output) {
  VersionResult result{tool_version_info(), {}};
  // In JSON mode `text` stays empty, so a formatting failure cannot spoil a JSON run. In text mode
  // QTRY returns the error before anything has been printed.
  if (output.json() == nullptr)
    result.text = QTRY(version::format_version_text(result.info));
  output::info(output, result);
  return {};
}

constexpr std::string_view kInstallDirIgnoredWarning =
    "The `--install-dir` flag is not used due to the presence of the `--toolchain-path` flag. This "
    "combination of flags will in the future be turned into a hard error.";

// A subcommand whose handler this build does not have: refused outright rather than reported as done.
Result<void> not_available(std::string_view command) {
  return failf("The `{}` command is not available in this build", command);
}

// Applies the per-run overrides of `command` to `configuration` and runs its handler.
Result<void> dispatch(cli::ManagerCommand command, config::Config configuration,
                      const output::Output& output) {
  using config::override_install_dir;
  // `command` is a by-value parameter and the lambda takes `auto&`, which is what lets a branch
  // move the options out of the variant.
  return std::visit(
      [&](auto& opts) -> Result<void> {
        using Opts = std::decay_t<decltype(opts)>;
        if constexpr (std::is_same_v<Opts, cli::ConfigOpts>) {
          return handle_config(std::move(configuration), std::move(opts), output);
        } else if constexpr (std::is_same_v<Opts, cli::ListOpts>) {
          // The override changes only this call's copy of the configuration; nothing here writes
          // it back.
          configuration =
              override_install_dir(std::move(configuration), opts.install_dir_override.install_dir);
          return handle_list(configuration.install_dir, opts.strategy, output);
        } else if constexpr (std::is_same_v<Opts, cli::SearchOpts>) {
          return not_available("search");
        } else if constexpr (std::is_same_v<Opts, cli::LaunchOpts>) {
          return not_available("launch");
        } else if constexpr (std::is_same_v<Opts, cli::EnvOpts>) {
          // The warning comes before the refusal, so it is shown even though the command then
          // fails. Either flag alone gives no warning.
          if (opts.install_dir_override.install_dir && opts.toolchain_override.toolchain_path) {
            output::print_warning(output, kInstallDirIgnoredWarning);
          }
          return not_available("env");
        } else if constexpr (std::is_same_v<Opts, cli::InstallOpts>) {
          return not_available("install");
        } else {
          // A new alternative in `ManagerCommand` falls into this branch and stops the build until
          // it gets a branch of its own.
          static_assert(std::is_same_v<Opts, cli::UninstallOpts>);
          return not_available("uninstall");
        }
      },
      command);
}

Result<void> print_short_help() {
  return output::print_raw(cli_model::render_help(cli::build_command(), cli_model::HelpKind::Short));
}

}  // namespace

version::VersionInfo tool_version_info() {
  version::VersionInfo info;
  info.name = std::string(kProgramName);
  info.version = std::string(kProgramVersion);
  info.commit_hash = build::kCommitHash;
  info.commit_date = build::kCommitDate;
  info.host = build::kHostTriple;
  info.build_timestamp = build::kBuildTimestamp;
  info.classification = "xol-external";
  return info;
}

// Each argument is followed by a space, so {"list", "--json"} ends the line in "invoked with list
// --json " with a trailing blank, and an empty list ends it right after "with ".
std::string invocation_line(const version::VersionInfo& info, const std::vector<std::string>& args) {
  std::string joined;
  for (const std::string& arg : args) {
    joined += utf8::to_lossy(arg);
    joined += ' ';
  }
  return fmt::format("{} (version = {}, platform = {}) invoked with {}", info.name, info.version, info.host,
                     joined);
}

Result<void> start_up(const cli::Opt& opt, const output::Output& output,
                      const std::vector<std::string>& args) {
  const cli_common::CommonArguments& common = opt.common_arguments;

  // The logger has to exist before the first log call below, and a failure here ends the run
  // before any option is acted on.
  if (auto installed = logger::init_logger(common.logger_arguments, json_log_sink(output)); !installed) {
    return fail(logger::instantiation_error(installed.error()));
  }
  // The level is tested first so that the version record and the joined line are not built when
  // Info is off.
  if (log::enabled(log::Level::Info))
    log::info(kLogTarget, "{}", invocation_line(tool_version_info(), args));

  // Answered before the configuration is read, so the version can be shown whatever state that is
  // in.
  if (common.show_version)
    return show_version(output);

  // An unreadable configuration is no reason to stop: the defaults serve, without a word.
  Result<config::Config> loaded = config::load_config();
  config::Config configuration = loaded ? std::move(*loaded) : config::default_config();

  if (common.json_args)
    return not_available("--json-args");

  // Either flag is enough; `changelog_full` also picks the form, so it works without `changelog`.
  if (common.changelog_arguments.changelog || common.changelog_arguments.changelog_full) {
    return output::print_raw(changelog::changelog_output(changelog::kToolchainManagerChangelog,
                                                         common.changelog_arguments.changelog_full));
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
    output::info(output, QTRY(help::license_text(kProgramName)));
    return {};
  }
  // Reached only when no informational flag has returned: `--license list` prints the license and
  // lists nothing.
  if (opt.command)
    return dispatch(*opt.command, std::move(configuration), output);
  return print_short_help();
}

}  // namespace quendal::main
