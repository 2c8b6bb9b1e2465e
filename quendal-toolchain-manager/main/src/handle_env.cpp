#include <quendal/toolchain_manager/environment/output.hpp>
#include <quendal/toolchain_manager/environment/script.hpp>
#include <quendal/toolchain_manager/main/handlers.hpp>
#include <quendal/toolchain_manager/main/toolchain_choice.hpp>

namespace quendal::main {

Result<> handle_env(const config::Config& configuration, cli::EnvOpts opts, const output::Output& output) {
  const cli::ToolchainChoice choice =
      QTRY(cli::toolchain_choice_from_override(std::move(opts.toolchain_override)));
  const ChosenToolchain chosen = QTRY(resolve_toolchain_choice(choice, configuration));
  const sdk::ToolchainEnvironment toolchain = QTRY(read_chosen_environment(chosen));
  if (!opts.as_script) {
    // Built whole first, so that a failing variable ends the command before anything is shown.
    const environment::EnvironmentMap map =
        QTRY(environment::environment_map(toolchain.environment, toolchain.toolchain_dir));
    return output::info(output, environment::environment_output(map));
  }
  const environment::ScriptType type = opts.as_script->value_or(environment::default_script_type());
  std::string script =
      QTRY(environment::environment_script(toolchain.environment, toolchain.toolchain_dir, type));
  // Not a result message: the script is written as it is, in JSON mode as well.
  script += '\n';
  return output::print_raw(script);
}

}  // namespace quendal::main
