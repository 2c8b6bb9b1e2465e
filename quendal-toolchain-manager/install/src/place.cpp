#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/test_hook.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/install/install.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>
#include <quendal/toolchain_manager/remove/move.hpp>
#include <span>
#include <utility>

namespace quendal::install {
namespace {

namespace fs = std::filesystem;

using platform::EntryKind;

// What `path` itself is, a link not followed; a path that cannot be looked up counts as missing.
EntryKind kind_of(const fs::path& path) {
  return platform::entry_kind_at(path, platform::Links::Refuse).value_or(EntryKind::None);
}

// Whether `target`, which exists, is what an install killed between its move and its save left behind:
// a folder that this program unpacked (it holds the `.manager-version` written before every move) and
// that no record of the store names. `others` are the records besides the new one.
bool is_interrupted_install(const fs::path& target, std::span<const sdk::Toolchain> others) {
  if (kind_of(target) != EntryKind::Directory || kind_of(target / kManagerVersionFile) != EntryKind::File)
    return false;
  const std::string name = target.filename().native();
  return std::ranges::none_of(others, [&](const sdk::Toolchain& toolchain) {
    return identifiers::display_identifier(toolchain.identifier) == name;
  });
}

Error move_failure(const remove::FileOperationError& error, const fs::path& from, const fs::path& to) {
  return remove::to_error(error).context(
      fmt::format("Failed to move toolchain from {} to {}", utf8::lossy_path(from), utf8::lossy_path(to)));
}

// Moves the leftover `target` into a new temporary directory of `tmp`, which deletes it when dropped.
Result<platform::TempDir> move_aside(const fs::path& target, const fs::path& tmp) {
  QTRY(with_context(platform::create_directories(tmp), "Failed to create tmp directory"));
  platform::TempDir aside =
      QTRY(with_context(platform::TempDir::create_held_in(tmp), "Failed to create TempDir object"));
  const fs::path destination = aside.path() / "delete_me";
  if (auto moved = remove::move_with_retry(target, destination); !moved)
    return fail(move_failure(moved.error(), target, destination));
  return aside;
}

}  // namespace

Result<PlacedToolchain> move_into_place(const Identifier& identifier, platform::TempDir unpacked,
                                        const fs::path& toolchains_dir, sdk::ToolchainsStore&& store) {
  // Dropped unsaved, with its lock, on every failure before the save.
  sdk::ToolchainsStore held = std::move(store);
  QTRY(with_context(platform::create_directories(toolchains_dir), [&] {
    return fmt::format("Failed to create TVX install directory ({})", utf8::lossy_path(toolchains_dir));
  }));
  QTRY(identifiers::ensure_folder_name(identifier));
  const fs::path target = toolchains_dir / identifiers::display_identifier(identifier);

  // Deleted once the store is saved, so that the store's lock is not held for the deletion.
  std::optional<platform::TempDir> leftover;
  if (kind_of(target) != EntryKind::None) {
    const std::span<const sdk::Toolchain> others =
        std::span<const sdk::Toolchain>(held.toolchains)
            .first(held.toolchains.empty() ? 0 : held.toolchains.size() - 1);
    if (!is_interrupted_install(target, others))
      return failf("Install directory {} already exists", utf8::lossy_path(target));
    log::warn(kLogTarget, "Removing {}, left without a record by an interrupted install",
              utf8::lossy_path(target));
    leftover = QTRY(move_aside(target, toolchains_dir.parent_path() / "tmp"));
  }

  test_hook::reached("install.before_move");
  if (auto moved = remove::move_with_retry(unpacked.path(), target); !moved)
    return fail(move_failure(moved.error(), unpacked.path(), target));
  static_cast<void>(std::move(unpacked).into_path());
  test_hook::reached("install.moved");
  QTRY(sdk::save_store(std::move(held)));
  test_hook::reached("install.saved");
  return PlacedToolchain{identifier, target};
}

}  // namespace quendal::install
