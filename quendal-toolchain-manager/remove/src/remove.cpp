#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <quendal/common/log.hpp>
#include <quendal/common/output_task.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/test_hook.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/remove/move.hpp>
#include <quendal/toolchain_manager/remove/remove.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <utility>

namespace quendal::remove {
namespace {

namespace fs = std::filesystem;

// The message of the last error of `error`'s chain: the operating system's own text.
const std::string& innermost_message(const Error& error) {
  const Error* last = &error;
  while (last->cause() != nullptr)
    last = last->cause();
  return last->message();
}

// Refuses a `folder` that is not the folder of `identifier` in the toolchains root, so that nothing
// outside that root is ever moved or deleted, whoever names the folder.
Result<> ensure_toolchain_folder(const sdk::Identifier& identifier, const fs::path& folder,
                                 const fs::path& install_dir) {
  const fs::path expected = QTRY(sdk::toolchain_dir(install_dir, sdk::Toolchain{identifier, {}}));
  if (folder != expected)
    return failf("internal error: {} is not the folder of toolchain {}", utf8::lossy_path(folder),
                 identifiers::debug_identifier(identifier));
  return {};
}

}  // namespace

Result<RemovalResult> remove_tvx_version(std::string_view version, const output::Output& output,
                                         const config::Config& configuration) {
  output::TaskHandle task = QTRY(output::start_task(output, "remove_tvx_version", "Remove version"));
  QTRY(output::set_task_progress(task, 0, fmt::format("Remove version {}", version)));

  sdk::ToolchainsStore store = QTRY(sdk::open_store_for_update(configuration.install_dir));
  sdk::Toolchain* toolchain = sdk::find_toolchain_by_version(store, version);
  if (toolchain == nullptr)
    return failf("Toolchain with version {} not found", version);
  std::vector<std::string>& versions = toolchain->tvx_versions;
  versions.erase(std::find(versions.begin(), versions.end(), version));

  RemovalResult emptied;
  if (versions.empty()) {
    // Named before the save: an identifier that cannot name a folder leaves the store as it was, rather
    // than with a record that no version reaches any more.
    fs::path folder = QTRY(sdk::toolchain_dir(configuration.install_dir, *toolchain));
    emptied = EmptiedToolchain{toolchain->identifier, std::move(folder)};
  }
  // The record stays even without versions; the toolchain's own removal takes it out.
  QTRY(sdk::save_store(std::move(store)));
  test_hook::reached("remove.version_saved");
  QTRY(output::finish_task(task, fmt::format("Removed version {}", version)));
  return emptied;
}

Result<> remove_toolchain(const sdk::Identifier& identifier, const fs::path& folder,
                          const output::Output& output, const config::Config& configuration) {
  output::TaskHandle task = QTRY(output::start_task(output, "remove_toolchain", "Remove toolchain"));
  QTRY(output::set_task_progress(task, 0, "Create tmp/ directory"));
  QTRY(ensure_toolchain_folder(identifier, folder, configuration.install_dir));

  // Held from here until the save, the move included, so that no other run sees the folder gone while
  // the store still lists it.
  sdk::ToolchainsStore store = QTRY(sdk::open_store_for_update(configuration.install_dir));
  // Between the removal of its last version and now, an install may have given the toolchain a version
  // again and reported it installed: it is kept then.
  std::vector<std::string> served;
  bool recorded = false;
  for (const sdk::Toolchain& toolchain : store.toolchains) {
    if (toolchain.identifier == identifier) {
      recorded = true;
      served.insert(served.end(), toolchain.tvx_versions.begin(), toolchain.tvx_versions.end());
    }
  }
  // Or another uninstall, which emptied the toolchain again after that install, has removed it already.
  if (!recorded) {
    log::info(kLogTarget, "Toolchain {} is no longer recorded: another run removed it",
              identifiers::debug_identifier(identifier));
    sdk::release_store(store);
    QTRY(output::finish_task(task, fmt::format("Toolchain at {} already removed", utf8::lossy_path(folder))));
    return {};
  }
  if (!served.empty()) {
    log::info(kLogTarget, "Toolchain {} serves {} again, keeping it",
              identifiers::debug_identifier(identifier), fmt::join(served, ", "));
    sdk::release_store(store);
    QTRY(output::finish_task(task, fmt::format("Kept toolchain at {}: it serves {}", utf8::lossy_path(folder),
                                               fmt::join(served, ", "))));
    return {};
  }

  const fs::path deleted_root = configuration.install_dir / "tmp";
  QTRY(with_context(platform::create_directories(deleted_root), [&] {
    return fmt::format("Failed to create directory for deleted toolchains: {}",
                       utf8::lossy_path(deleted_root));
  }));
  // Deleted with what it holds on every way out of here.
  platform::TempDir temp_dir =
      QTRY(with_context(platform::TempDir::create_held_in(deleted_root), "Failed to create TempDir"));

  const fs::path destination = temp_dir.path() / "delete_me";
  QTRY(output::set_task_progress(task, 25,
                                 fmt::format("Move toolchain directory from {} to {}",
                                             utf8::lossy_path(folder), utf8::lossy_path(destination))));
  // A rename moves a link as the link: what a linked folder points to stays where it is.
  if (auto moved = move_with_retry(folder, destination); !moved)
    return fail(to_error(moved.error())
                    .context(fmt::format("Failed to move toolchains directory from {} to {}",
                                         utf8::lossy_path(folder), utf8::lossy_path(destination))));

  test_hook::reached("remove.moved");
  // Every record of the toolchain goes, a hand-edited store's duplicates too; the others keep their order.
  std::erase_if(store.toolchains,
                [&](const sdk::Toolchain& toolchain) { return toolchain.identifier == identifier; });
  QTRY(sdk::save_store(std::move(store)));
  test_hook::reached("remove.saved");

  QTRY(output::set_task_progress(task, 50, "Performing cleanup"));
  output::print_task_line(task, "");
  // The toolchain is gone from the store and from its root; what is left in `tmp` harms nothing.
  if (auto closed = std::move(temp_dir).close(); !closed)
    log::debug(kLogTarget, "Failed to close tempdir: {}", innermost_message(closed.error()));

  QTRY(output::finish_task(task, fmt::format("Removed toolchain at {}", utf8::lossy_path(folder))));
  return {};
}

}  // namespace quendal::remove
