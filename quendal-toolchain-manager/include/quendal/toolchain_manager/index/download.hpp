// The archive of an index entry in the install directory's `downloads` folder: reused when it is there
// and matches its SHA-512, else downloaded (copied from a `file` URL, or by HTTP(S) with progress) and
// verified, as the task "download_toolchain".
#pragma once

#include <cstdint>
#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/output_task.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/url.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <string_view>

namespace quendal::index {

// The verified archive: its path, and the very file whose bytes were verified, still open and holding a
// shared lock, so that what is unpacked is what was verified and no other run rewrites it meanwhile.
struct DownloadedArchive {
  std::filesystem::path path;
  platform::File file;
};

// Brings the archive of `entry` (resolved against `index_url`) into `configuration.install_dir`/downloads
// and verifies it.
Result<DownloadedArchive> download_toolchain(const url::Url& index_url, const config::Config& configuration,
                                             const ToolchainIndexEntry& entry, const output::Output& output);

// Whether the SHA-512 of the whole of `file` is `expected` (128 lower-case hexadecimal digits); the file's
// position is as before.
Result<bool> verify_sha512(const platform::File& file, std::string_view expected);

}  // namespace quendal::index
