#include <quendal/toolchain_manager/main/toolchain_choice.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>

namespace quendal::main {
namespace {

const sdk::Toolchain* find_selected(const sdk::ToolchainsStore& store,
                                    const identifiers::ToolchainSelection& selection) {
  const identifiers::Identifier& wanted = selection.identifier;
  if (wanted.kind == identifiers::IdentifierKind::TvxVersion)
    return sdk::find_toolchain_by_version(store, wanted.text);
  return sdk::find_toolchain_by_identifier(store, wanted);
}

Result<ChosenToolchain> chosen_from_store(const identifiers::ToolchainSelection* selection,
                                          const config::Config& configuration) {
  const sdk::ToolchainsStore store =
      QTRY(with_context(sdk::read_store(configuration.install_dir), "Failed to read toolchains file"));
  const bool is_default = selection == nullptr;
  if (is_default) {
    if (!store.default_toolchain)
      return fail("Failed to find default toolchain");
    selection = &*store.default_toolchain;
  }
  const sdk::Toolchain* found = find_selected(store, *selection);
  if (found == nullptr)
    return failf("{} toolchain was not found: {}", is_default ? "Default" : "Selected",
                 identifiers::debug_selection(*selection));
  std::filesystem::path dir = QTRY(sdk::toolchain_dir(configuration.install_dir, *found));
  return ChosenToolchain{std::move(dir), identifiers::display_identifier(found->identifier)};
}

}  // namespace

Result<ChosenToolchain> resolve_toolchain_choice(const cli::ToolchainChoice& choice,
                                                 const config::Config& configuration) {
  if (const auto* path = std::get_if<cli::PathChoice>(&choice))
    return ChosenToolchain{path->path, std::nullopt};
  if (const auto* selected = std::get_if<cli::SelectionChoice>(&choice))
    return chosen_from_store(&selected->selection, configuration);
  return chosen_from_store(nullptr, configuration);
}

Result<sdk::ToolchainEnvironment> read_chosen_environment(const ChosenToolchain& chosen) {
  return with_context(sdk::read_toolchain_environment(chosen.dir), "Failed to discern toolchain environment");
}

}  // namespace quendal::main
