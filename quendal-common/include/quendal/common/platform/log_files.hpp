// What the log file needs of the operating system: its private folders below the home, and one file
// opened for appending that only its owner may read.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/file.hpp>

namespace quendal::platform {

// Makes `home` with its missing parents (default permissions less the umask), then the missing
// directories of the relative path `below_home` inside it, each owner-only (0700). Existing
// directories are kept as they are; a component that exists as something else fails with "Not a
// directory (os error 20)". Other errors are the operating system's.
Result<> create_private_dirs_below(const std::filesystem::path& home,
                                   const std::filesystem::path& below_home);

// Opens `path` for appending only (never truncated), close-on-exec, making it owner-only (0600) when
// missing; every write lands at the end of the file. The error is the operating system's.
Result<File> open_append_file(const std::filesystem::path& path);

}  // namespace quendal::platform
