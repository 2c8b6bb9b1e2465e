// The archive of an index entry in the install directory's `downloads` folder: reused when it is there
// and matches its SHA-512, else downloaded (copied from a `file` URL, or by HTTP(S) with progress) and
// verified, as the task "download_toolchain".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/output_task.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/url.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <string>
#include <string_view>

namespace quendal::index {

// The verified archive: its path, and the very file whose bytes were verified, still open (for reading
// and writing, positioned at its start) and holding a shared lock, so that what is unpacked is what was
// verified and no other run rewrites it meanwhile. Dropping it releases the lock.
struct DownloadedArchive {
  std::filesystem::path path;
  platform::File file;
};

// Brings the archive of `entry` into `configuration.install_dir`/downloads, under the last plain component
// of its file name (`archive_file_name`), and verifies it: an archive already there is reused when its
// SHA-512 matches (waiting first for the exclusive lock of a run that may still be writing it), else it
// is downloaded from `archive_url(index_url, file name)` and hashed in a thread of its own from the very
// buffers that are written. The task is left unfinished on every error, and a file that failed the
// comparison is never returned.
Result<DownloadedArchive> download_toolchain(const url::Url& index_url, const config::Config& configuration,
                                             const ToolchainIndexEntry& entry, const output::Output& output);

// Whether the SHA-512 of the whole of `file`, written as 128 lower-case hexadecimal digits, is exactly
// `expected` (so an upper-case text never matches). The file is read from its start, and hashed in a
// thread of its own meanwhile; its position is as before. Errors: "Failed to get position of cursor for
// file", "Failed to rewind file", "Failed to copy content from downloaded file", "Failed to reposition
// cursor for file", each caused by the operating system's error.
Result<bool> verify_sha512(const platform::File& file, std::string_view expected);

// The name under which the archive of the index file name `filename` is kept: its last component that
// is neither empty nor "." ("../../x", "/etc/x" and "a/x" all give "x"). A name whose last component is
// "..", that has none, or that holds a NUL byte is refused.
Result<std::string> archive_file_name(std::string_view filename);

// The URL of the archive `filename`: resolved against `index_url` as a relative reference, then with its
// query replaced by that of `index_url` (removed when `index_url` has none). The URL parser's error is
// returned unchanged.
Result<url::Url> archive_url(const url::Url& index_url, std::string_view filename);

// The progress bookkeeping between the response body and the archive file.
struct ProgressReader {
  std::uint64_t downloaded = 0;      // bytes delivered so far
  std::uint64_t content_length = 0;  // the response's "content-length"
  std::uint32_t last_percent = 0;    // the last percentage reported
  output::TaskHandle* task = nullptr;
};

// Counts `bytes_read` more bytes of the body and reports the new percentage (`output::whole_percent`) through
// the task, without text, when it differs from the last one. The error is the task report's.
Result<void> read_with_progress(ProgressReader& reader, std::size_t bytes_read);

// The value of a "content-length" header: an unsigned 64-bit decimal number, with an optional leading "+".
Result<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace quendal::index
