#include <quendal/toolchain_manager/config/view.hpp>
#include <quendal/toolchain_manager/main/handlers.hpp>
#include <type_traits>
#include <variant>

namespace quendal::main {

Result<> handle_config(const config::Config& loaded, cli::ConfigOpts opts, const output::Output& output) {
  const cli::ConfigAction action = QTRY(cli::config_action_from_opts(std::move(opts)));
  return std::visit(
      [&](const auto& chosen) -> Result<> {
        using Chosen = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<Chosen, cli::ConfigShow>) {
          return output::info(output, loaded);
        } else if constexpr (std::is_same_v<Chosen, cli::ConfigUpdate>) {
          const config::Config changed = QTRY(config::apply_variables(loaded, chosen.variables));
          return config::save_config(changed);
        } else {
          return config::save_config(config::default_config());
        }
      },
      action);
}

}  // namespace quendal::main
