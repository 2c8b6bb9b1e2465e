// Whole-file locks owned by an open file (not by the process): shared or exclusive, waiting until
// granted, released only when the file is closed.
#pragma once

#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>

namespace quendal::platform {

// Waits until `file` holds an exclusive lock over the whole file (any length, also past its end); no
// other open file, of this process or another, may hold any lock on it meanwhile. `file` must be open
// for writing. The error is the operating system's.
Result<> lock_exclusive(const File& file);

// Waits until `file` holds a shared lock over the whole file; other shared locks may be held alongside,
// no exclusive one. `file` must be open for reading. When `file` holds the exclusive lock already, that
// lock is turned shared in one step, without waiting and without a moment in which the file is unlocked.
// The error is the operating system's.
Result<> lock_shared(const File& file);

}  // namespace quendal::platform
