#include <quendal/common/log.hpp>
#include <quendal/common/platform/process.hpp>
#include <quendal/common/platform/process_signals.hpp>
#include <quendal/metadata/manifest.hpp>
#include <quendal/toolchain_manager/environment/variables.hpp>
#include <quendal/toolchain_manager/main/handlers.hpp>
#include <quendal/toolchain_manager/main/launch.hpp>
#include <quendal/toolchain_manager/main/toolchain_choice.hpp>
#include <quendal/toolchain_manager/program/program.hpp>
#include <variant>

namespace quendal::main {
namespace {

// The program and its arguments. A terminal that this system cannot open is an error kept until the
// program would start, so that the choice and the environment are checked first.
Result<std::vector<std::string>> program_of(cli::LaunchTarget target) {
  if (auto* command = std::get_if<cli::LaunchCommand>(&target))
    return std::move(command->cmd);
  return platform::new_terminal_command();
}

// What the program sees as its toolchain: the identifier of a stored toolchain, or the version that the
// manifest of a `--toolchain-path` folder names.
Result<std::string> current_toolchain_text(const ChosenToolchain& chosen) {
  if (chosen.identifier)
    return *chosen.identifier;
  const metadata::Manifest manifest = QTRY(with_context(metadata::read_manifest(chosen.dir / "manifest.json"),
                                                        "Failed to read manifest of installed toolchain"));
  return metadata::version_label(manifest.tvx_version);
}

// The changes to this process's environment, in the order they apply: the toolchain's variables, then
// the two of this program.
std::vector<platform::EnvChange> child_environment(const environment::EnvironmentMap& map,
                                                   std::string current_toolchain) {
  std::vector<platform::EnvChange> changes;
  changes.reserve(map.size() + 2);
  for (const auto& [key, value] : map)
    changes.push_back({key, value});
  changes.push_back({std::string(kLogPrefixVariable), std::nullopt});
  changes.push_back({std::string(kCurrentToolchainVariable), std::move(current_toolchain)});
  return changes;
}

}  // namespace

std::string exit_code_text(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if ((bits & 0x8000'0000U) != 0)
    return fmt::format("exit code: {:#x}", bits);
  return fmt::format("exit code: {}", bits);
}

Error nonzero_exit_error(std::int32_t code) {
  return Error(fmt::format("Launched process exited with non-zero status: {}", code)).with_exit_status(code);
}

Result<> handle_launch(const config::Config& configuration, cli::LaunchOpts opts,
                       const output::Output& output) {
  const Result<std::vector<std::string>> program =
      program_of(QTRY(cli::launch_target(std::move(opts.launch_strategy))));
  const cli::ToolchainChoice choice =
      QTRY(cli::toolchain_choice_from_override(std::move(opts.toolchain_override)));
  const ChosenToolchain chosen = QTRY(resolve_toolchain_choice(choice, configuration));

  std::vector<std::string_view> warnings;
  const std::string current_toolchain = QTRY(current_toolchain_text(chosen));
  if (std::holds_alternative<cli::PathChoice>(choice) && opts.install_dir_override.install_dir)
    warnings.push_back(kInstallDirIgnoredWarning);

  const sdk::ToolchainEnvironment toolchain = QTRY(read_chosen_environment(chosen));
  const environment::EnvironmentMap map =
      QTRY(environment::environment_map(toolchain.environment, toolchain.toolchain_dir));
  platform::Command command;
  command.env = child_environment(map, current_toolchain);
  command.working_dir = std::move(opts.chdir);

  for (const std::string_view warning : warnings)
    QTRY(output::print_warning(output, warning));

  if (!program)
    return fail(program.error().context("Failed to spawn command"));
  command.argv = *program;
  const int code = QTRY([&]() -> Result<int> {
    const platform::TerminalSignalsIgnored while_running;
    command.default_signals = while_running.ignored_here();
    const platform::Child child =
        QTRY(with_context(platform::start_child(command), "Failed to spawn command"));
    return with_context(platform::wait_child(child), "Spawned process failed");
  }());
  log::info(program::kLogTarget, "Exit code: {}", exit_code_text(code));
  if (code != 0)
    return fail(nonzero_exit_error(code));
  return {};
}

}  // namespace quendal::main
