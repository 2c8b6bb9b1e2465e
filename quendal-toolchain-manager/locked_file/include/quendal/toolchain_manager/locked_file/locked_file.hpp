// Opening a file and taking its whole-file lock in one step, for the store, the index cache, the
// downloads and the unpacking; the lock lasts as long as the returned file stays open.
#pragma once

#include <expected>
#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>
#include <string>

namespace quendal::locked_file {

// The failure of an open-and-lock operation, with the operating system's error.
struct LockFileError {
  enum class Kind {
    Open,    // opening an existing file failed
    Create,  // opening with creation failed
    Lock,    // taking the lock failed
  };

  Kind kind;
  Error os_error;
};

// "Failed to open file: {}", "Failed to create file: {}" or "Failed to lock file: {}" with the operating
// system's text, e.g. "Failed to open file: No such file or directory (os error 2)".
std::string display_lock_file_error(const LockFileError& error);

// `error` as an error value: its message (`display_lock_file_error`) and the operating-system error's
// kind, without a cause.
Error to_error(const LockFileError& error);

template <class T>
using LockResult = std::expected<T, LockFileError>;

// `result` with its `LockFileError` turned into an error value (`to_error`), for callers to wrap.
Result<platform::File> to_result(LockResult<platform::File>&& result);

// Opens the existing file `path` for reading and writing, contents kept, and waits for its exclusive
// lock. Errors: `Open`, `Lock`.
LockResult<platform::File> open_locked_existing(const std::filesystem::path& path);

// `open_locked_existing`, but a symbolic link at `path` itself is refused (`Open`, "a symbolic link, not
// a regular file"), also when it replaced the file while the lock was awaited: what is locked is always
// the very file at `path`.
LockResult<platform::File> open_locked_existing_refusing_links(const std::filesystem::path& path);

// Opens the existing file `path` for reading only and waits for its shared lock. Errors: `Open`,
// `Lock`.
LockResult<platform::File> open_shared_locked(const std::filesystem::path& path);

}  // namespace quendal::locked_file
