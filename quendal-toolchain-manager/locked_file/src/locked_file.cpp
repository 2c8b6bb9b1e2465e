#include <fmt/format.h>

#include <quendal/common/platform/file_lock.hpp>
#include <quendal/toolchain_manager/locked_file/locked_file.hpp>

namespace quendal::locked_file {
namespace {

using platform::Access;
using platform::Creation;
using platform::File;

enum class LockMode { Shared, Exclusive };

std::unexpected<LockFileError> failure(LockFileError::Kind kind, Error os_error) {
  return std::unexpected<LockFileError>(LockFileError{kind, std::move(os_error)});
}

// Opens the existing `path`, waits for the lock, and makes sure the locked file is still the one at
// `path`: the store, the configuration and the cache are replaced by renaming a new file over the old
// one, and a run that waited on the old file must not go on with it.
LockResult<File> open_and_lock(const std::filesystem::path& path, Access access, LockMode mode,
                               platform::Links links) {
  for (;;) {
    auto file = File::open(path, access, Creation::MustExist, links);
    if (!file)
      return failure(LockFileError::Kind::Open, std::move(file).error());
    auto locked =
        mode == LockMode::Exclusive ? platform::lock_exclusive(*file) : platform::lock_shared(*file);
    if (!locked)
      return failure(LockFileError::Kind::Lock, std::move(locked).error());
    auto still_there = platform::is_file_at(*file, path, links);
    if (!still_there)
      return failure(LockFileError::Kind::Open, std::move(still_there).error());
    if (!*still_there)
      continue;
    return std::move(*file);
  }
}

}  // namespace

std::string display_lock_file_error(const LockFileError& error) {
  switch (error.kind) {
    case LockFileError::Kind::Open:
      return fmt::format("Failed to open file: {}", error.os_error.message());
    case LockFileError::Kind::Create:
      return fmt::format("Failed to create file: {}", error.os_error.message());
    case LockFileError::Kind::Lock:
      break;
  }
  return fmt::format("Failed to lock file: {}", error.os_error.message());
}

Error to_error(const LockFileError& error) {
  return Error(display_lock_file_error(error), error.os_error.kind());
}

Result<platform::File> to_result(LockResult<platform::File>&& result) {
  if (!result)
    return fail(to_error(result.error()));
  return std::move(*result);
}

LockResult<File> open_locked_existing(const std::filesystem::path& path) {
  return open_and_lock(path, Access::ReadWrite, LockMode::Exclusive, platform::Links::Follow);
}

LockResult<File> open_locked_existing_refusing_links(const std::filesystem::path& path) {
  return open_and_lock(path, Access::ReadWrite, LockMode::Exclusive, platform::Links::Refuse);
}

LockResult<File> open_shared_locked(const std::filesystem::path& path) {
  return open_and_lock(path, Access::Read, LockMode::Shared, platform::Links::Follow);
}

}  // namespace quendal::locked_file
