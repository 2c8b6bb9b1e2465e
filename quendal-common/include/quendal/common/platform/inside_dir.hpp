// Files and directories reached inside a directory without following links: what the installer does in
// a tree that an archive made, where any name may be a link that the archive put there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::platform {

// Writes `bytes` as the new file `name` (one path component) in the directory `dir`, with the permission
// bits `mode` less the umask. A file or link of that name is removed first, the link never followed, and
// the new file is created only where nothing took the name in between, never through a link. A directory
// of that name is left as it is: the error is then "Is a directory (os error 21)". Errors are the
// operating system's.
Result<> replace_file_in(const std::filesystem::path& dir, const std::string& name, std::string_view bytes,
                         unsigned mode = 0644);

// A time of a file: seconds and nanoseconds since the epoch.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// Gives the directory `relative` (names joined by "/") below the directory `root` the permission bits
// `mode` and, when either is given, the access time `accessed` and the modification time `modified` (the
// time of the call for the one not given). No link is followed on the way from `root`, the last name
// included: a link there is an error. Errors are the operating system's.
Result<> set_directory_mode_and_times(const std::filesystem::path& root, std::string_view relative,
                                      unsigned mode, const std::optional<FileTime>& accessed,
                                      const std::optional<FileTime>& modified);

}  // namespace quendal::platform
