// Making an unpacked tree durable before the store records it.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>

namespace quendal::install {

// Writes everything still cached for the file system that holds `dir` to the disk, in one call: the
// unpacked files are never flushed one by one. The error is "Failed to flush {dir} to the disk" over the
// operating system's.
Result<> flush_to_disk(const std::filesystem::path& dir);

}  // namespace quendal::install
