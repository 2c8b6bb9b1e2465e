// What a file's mode says it is, for the platform's own calls that look at an entry.
#pragma once

#include <sys/stat.h>

#include <quendal/common/platform/file.hpp>

namespace quendal::platform {

inline EntryKind entry_kind_of(mode_t mode) {
  if (S_ISREG(mode))
    return EntryKind::File;
  if (S_ISDIR(mode))
    return EntryKind::Directory;
  if (S_ISLNK(mode))
    return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace quendal::platform
