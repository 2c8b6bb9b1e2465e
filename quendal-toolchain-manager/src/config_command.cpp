/*
 * Turns the parsed options into one action and carries it out: show prints the loaded
 * configuration, update changes and saves it, and the remaining action saves the defaults without
 * using the loaded one.
 */
#include <quendal/toolchain_manager/config_command.hpp>
#include <type_traits>
#include <variant>

namespace quendal::main {

Result<void> handle_config(config::Config loaded, cli::ConfigOpts opts, const output::Output& output) {
  const cli::ConfigAction action = QTRY(cli::config_action_from_opts(std::move(opts)));
  return std::visit(
      [&](const auto& chosen) -> Result<void> {
        using Chosen = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<Chosen, cli::ConfigShow>) {
          output::info(output, loaded);
          return {};
        } else if constexpr (std::is_same_v<Chosen, cli::ConfigUpdate>) {
          // A failure here returns before save_config, so nothing is saved.
          const config::Config changed = QTRY(config::apply_variables(std::move(loaded), chosen.variables));
          return config::save_config(changed);
        } else {
          return config::save_config(config::default_config());
        }
      },
      action);
}

}  // namespace quendal::main
