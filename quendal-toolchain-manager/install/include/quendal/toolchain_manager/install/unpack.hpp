// Unpacking a toolchain archive (.tar.gz) into the temporary directory of an installation, as the task
// "unpack_toolchain", refusing every entry that could reach outside that directory; and writing this
// tool's version record into the unpacked tree as `.manager-version`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/output_task.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/version.hpp>
#include <span>
#include <string>
#include <vector>

namespace quendal::install {

// The log target of the installation.
inline constexpr std::string_view kLogTarget = "quendal_toolchain_manager::install";

// Bytes read from the archive file per read.
inline constexpr std::size_t kArchiveReadBlock = 32768;

// The reader between the archive file and the decompressor: it reads `file` from offset 0 onwards (by
// offset, so the file's position does not matter) and reports the whole percentage of `total` read so far
// whenever it changes.
struct ArchiveProgressReader {
  const platform::File* file = nullptr;
  std::uint64_t bytes_read = 0;
  std::uint64_t total = 0;  // the file's length, taken before unpacking
  std::uint32_t last_percent = 0;
  output::TaskHandle* task = nullptr;
  std::string text;  // "Unpack to {}" with the temporary directory's path
  // A progress report that could not be written; the unpacking ends with this error as it is, since it is
  // the output's failure and not the archive's.
  std::optional<Error> report_failure;
};

// Adds `count` bytes read from `reader.file` to `reader.bytes_read` and reports the whole percentage of
// `total` read (`output::whole_percent`) with `reader.text` when it differs from `reader.last_percent`. The
// unpacking reads ahead in a thread of its own and reports here, in the thread of the output. The error is
// the failed report's (kept in `reader.report_failure` too).
Result<> report_archive_read(ArchiveProgressReader& reader, std::size_t count);

// Unpacks the gzip-compressed tar archive open as `archive` into the existing, empty directory
// `temp_dir`, as the task "unpack_toolchain" ("Unpack toolchain"): progress 0 with "Unpack to
// {temp_dir}", one report per whole percentage of the archive file read, and "Toolchain unpacked to
// {temp_dir}" at the end. `archive` is read from its first byte whatever its position, and never opened
// again by path, so the bytes unpacked are those of this open file.
//
// Entries are written below the canonical path of `temp_dir` and nowhere else. Skipped, each with a
// warning in the log: absolute paths and paths with ".."; devices, FIFOs and sockets; entries that would
// be written through a symbolic link; symbolic links whose target leaves the directory (an absolute
// target, or more ".." than the link's depth) or holds ".." after a name (which could lead out through
// another link); hard links to anything but a file or link unpacked before them. Set-user-ID, set-group-ID
// and sticky bits are dropped, directories get at least rwx for their owner; modes (less those bits) and
// modification times are kept, owners and extended attributes are not. A later entry replaces an earlier
// one of the same path.
//
// Nothing is left out silently: every warning of the tar reader fails the unpacking, except a name in a
// pax header that has no form in the C locale, whose bytes are kept (logged at warn level), and so does
// every failed write, mode or time, whichever writing thread met it. So a header with a bad checksum
// fails.
//
// Errors of the archive and the disk are "Failed to unpack toolchain bundle" over: the decompressor's
// error when the file is not gzip; "Failed to iterate over toolchain tarball archive" over the reading
// error when an entry cannot be read (libarchive's text, "Damaged tar archive" for a bad checksum);
// "Failed to unpack entry {path}" over the error of one entry (the operating system's error of the call
// that failed, "Too much data: Truncating file at {size} bytes" for data past the entry's size, or the
// reading error when its data cannot be read; the first such entry in archive order when several fail
// at once); the operating system's error for the file's metadata. A report that cannot be written ends the
// unpacking with the output's error as it is. The task is left unfinished on any error; what was
// unpacked stays in `temp_dir` for its owner to delete.
Result<> unpack_archive(const output::Output& output, const platform::File& archive,
                        const std::filesystem::path& temp_dir);

// An entry as the unpacking wrote it, for the tests that compare the unpacked tree with the archive.
struct WrittenEntry {
  std::size_t index = 0;  // its place among the entries that the tar reader gave, from 0
  std::string path;       // below the destination
  std::optional<std::string> hard_link_target;  // below the destination, for a hard link
};

// As `unpack_archive`, noting in `written` each entry once it is written, in archive order.
Result<> unpack_archive(const output::Output& output, const platform::File& archive,
                        const std::filesystem::path& temp_dir, std::vector<WrittenEntry>& written);

// As `unpack_archive`, for the archive file at `archive_path`, opened for reading with a shared lock
// after the task has started; a failure to open or lock it is "Failed to unpack toolchain bundle" over
// "Failed to open toolchain tarball" over the lock error. The file is closed before returning.
Result<> unpack_archive_at(const output::Output& output, const std::filesystem::path& archive_path,
                           const std::filesystem::path& temp_dir);

// The name of the version record that the installer writes into each unpacked toolchain.
inline constexpr std::string_view kManagerVersionFile = ".manager-version";

// Writes `info` in its compact JSON form as `.manager-version` in the directory `dir`, replacing a file or
// link that the archive put there under that name without following it: the new file is created in `dir`
// itself and refuses to open through a link. A directory of that name is not replaced: that is the error
// "Is a directory (os error 21)". A record that cannot be written as JSON gives the JSON writer's error; a
// failure to write the file is `context_version_file_write`'s error over the operating system's.
Result<> write_manager_version(const std::filesystem::path& dir, const version::VersionInfo& info);

// `result` unchanged, or its error under "Failed to write to toolchain manager version file {path}".
Result<> context_version_file_write(Result<> result, const std::filesystem::path& path);

}  // namespace quendal::install
