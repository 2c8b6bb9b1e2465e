#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/output_task.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/process.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/environment/variables.hpp>
#include <quendal/toolchain_manager/install/install.hpp>
#include <quendal/toolchain_manager/main/handlers.hpp>
#include <quendal/toolchain_manager/program/program.hpp>
#include <quendal/toolchain_manager/sdk/folders.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <variant>

namespace quendal::main {
namespace {

namespace fs = std::filesystem;
using identifiers::Identifier;

// What the command does with an outcome of the installation.
struct Followup {
  Identifier lookup;     // finds the toolchain in the store
  Identifier selection;  // becomes the default
  std::string closing_text;
  bool registers = false;  // the CMake package is registered (unless the user skips it)
};

Followup followup_of(const install::InstallOutcome& outcome) {
  if (const auto* already = std::get_if<install::AlreadyInstalled>(&outcome)) {
    const std::string& text = identifiers::display_identifier(already->requested);
    return {already->installed, already->requested,
            already->requested.kind == identifiers::IdentifierKind::TvxVersion
                ? fmt::format("Toolchain with version {} already installed", text)
                : fmt::format("Toolchain with bundle-id {} already installed", text),
            false};
  }
  if (const auto* compatible = std::get_if<install::CompatibleFound>(&outcome))
    return {compatible->identifier, identifiers::tvx_version(compatible->version),
            fmt::format("Compatible toolchain found in {}", utf8::lossy_path(compatible->directory)), true};
  const auto& installed = std::get<install::Installed>(outcome);
  return {installed.identifier, installed.selection,
          fmt::format("Toolchain installed at {}", utf8::lossy_path(installed.directory)), true};
}

// Runs the toolchain's `cmake/TvxToolchainConfig.cmake` with `cmake -P` in the toolchain's environment,
// so that the toolchain's CMake package is registered. A toolchain without the script is not an error.
Result<> register_cmake_package(const fs::path& toolchain_dir) {
  log::info(program::kLogTarget, "Registering the TvxToolchainConfig.cmake package");
  const fs::path script = toolchain_dir / "cmake/TvxToolchainConfig.cmake";
  if (const Result<platform::EntryKind> kind = platform::entry_kind_at(script, platform::Links::Follow);
      !kind || *kind == platform::EntryKind::None) {
    log::warn(program::kLogTarget,
              "Did not find an TvxToolchainConfig script in the toolchain bundle: skipping install");
    return {};
  }
  const sdk::ToolchainEnvironment toolchain = QTRY(sdk::read_toolchain_environment(toolchain_dir));
  const environment::EnvironmentMap map =
      QTRY(environment::environment_map(toolchain.environment, toolchain.toolchain_dir));

  platform::Command command;
  command.argv = {"cmake", "-P", script.native()};
  for (const auto& [key, value] : map)
    command.env.push_back({key, value});
  command.stdin_mode = platform::InputMode::Null;
  command.stdout_mode = platform::OutputMode::Capture;
  command.stderr_mode = platform::OutputMode::Capture;
  const platform::CommandOutput ran =
      QTRY(with_context(platform::run_and_wait(command),
                        "Failed to execute cmake for registration of TvxToolchainConfig.cmake"));
  log::debug(program::kLogTarget, "cmake stdout: {}", utf8::to_lossy(ran.stdout_text));
  log::debug(program::kLogTarget, "cmake stderr: {}", utf8::to_lossy(ran.stderr_text));
  if (!ran.success())
    return fail("Execution of cmake for registration of TvxToolchainConfig.cmake failed with exit code != 0");
  return {};
}

}  // namespace

// The handler owns its options record, as the table of subcommands hands it over.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Result<> handle_install(const config::Config& configuration, cli::InstallOpts opts,
                        const output::Output& output) {
  QTRY(with_context(platform::create_directories(configuration.install_dir),
                    "Failed to create install directory"));
  const install::InstallOutcome outcome =
      QTRY(install::install_toolchain(configuration, opts, program::tool_version_info(), output));
  const Followup followup = followup_of(outcome);

  // The store is read again rather than trusted from the installation, which has released it by now.
  const sdk::ToolchainsStore store = QTRY(sdk::read_store(configuration.install_dir));
  const sdk::Toolchain* toolchain = sdk::find_toolchain_by_identifier(store, followup.lookup);
  if (toolchain == nullptr)
    return fail("Installed toolchain not found");
  const fs::path directory = QTRY(sdk::toolchain_dir(configuration.install_dir, *toolchain));
  output::TaskHandle task =
      QTRY(output::start_task_with_data(output, "install_toolchain", "Install toolchain",
                                        nlohmann::json{{"install_path", utf8::lossy_path(directory)}}));

  if (followup.registers && !opts.skip_cmake_registration)
    QTRY(register_cmake_package(directory));
  if (!opts.keep_old_toolchain_selection) {
    sdk::ToolchainsStore updated = QTRY(sdk::open_store_for_update(configuration.install_dir));
    updated.default_toolchain = identifiers::ToolchainSelection{followup.selection};
    QTRY(sdk::save_store(std::move(updated)));
  }
  return output::finish_task(task, followup.closing_text);
}

}  // namespace quendal::main
