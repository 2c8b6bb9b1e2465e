#include <fmt/format.h>

#include <quendal/common/platform/file_lock.hpp>
#include <quendal/toolchain_manager/locked_file/locked_file.hpp>

namespace quendal::locked_file {
namespace {

using platform::Access;
using platform::Creation;
using platform::File;

enum class LockMode { Shared, Exclusive };
enum class Emptying { Keep, Empty };

std::unexpected<LockFileError> failure(LockFileError::Kind kind, Error os_error) {
  return std::unexpected<LockFileError>(LockFileError{kind, std::move(os_error)});
}

// Opens `path`, waits for the lock, and makes sure the locked file is still the one at `path`: the
// store, the configuration and the cache are replaced by renaming a new file over the old one, and a
// run that waited on the old file must not go on with it. Only the holder of the lock empties the file.
LockResult<File> open_and_lock(const std::filesystem::path& path, Access access, Creation creation,
                               LockMode mode, Emptying emptying, platform::Links links) {
  const LockFileError::Kind open_kind =
      creation == Creation::MustExist ? LockFileError::Kind::Open : LockFileError::Kind::Create;
  for (;;) {
    auto file = File::open(path, access, creation, links);
    if (!file)
      return failure(open_kind, std::move(file).error());
    auto locked =
        mode == LockMode::Exclusive ? platform::lock_exclusive(*file) : platform::lock_shared(*file);
    if (!locked)
      return failure(LockFileError::Kind::Lock, std::move(locked).error());
    auto still_there = platform::is_file_at(*file, path, links);
    if (!still_there)
      return failure(open_kind, std::move(still_there).error());
    if (!*still_there)
      continue;
    if (emptying == Emptying::Empty) {
      if (auto emptied = file->truncate(0); !emptied)
        return failure(LockFileError::Kind::Create, std::move(emptied).error());
    }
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
  return open_and_lock(path, Access::ReadWrite, Creation::MustExist, LockMode::Exclusive, Emptying::Keep,
                       platform::Links::Follow);
}

LockResult<File> open_locked_existing_refusing_links(const std::filesystem::path& path) {
  return open_and_lock(path, Access::ReadWrite, Creation::MustExist, LockMode::Exclusive, Emptying::Keep,
                       platform::Links::Refuse);
}

LockResult<File> create_locked(const std::filesystem::path& path) {
  return open_and_lock(path, Access::ReadWrite, Creation::CreateIfMissing, LockMode::Exclusive,
                       Emptying::Empty, platform::Links::Follow);
}

LockResult<File> open_shared_locked(const std::filesystem::path& path) {
  return open_and_lock(path, Access::Read, Creation::MustExist, LockMode::Shared, Emptying::Keep,
                       platform::Links::Follow);
}

}  // namespace quendal::locked_file
