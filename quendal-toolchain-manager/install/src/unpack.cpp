#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/shared_library.hpp>
#include <quendal/common/test_hook.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>
#include <quendal/toolchain_manager/locked_file/locked_file.hpp>

#include "entry_rules.hpp"
#include "gzip_stream.hpp"
#include "tree_writer.hpp"

namespace quendal::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTaskName = "unpack_toolchain";
constexpr std::string_view kTaskDescription = "Unpack toolchain";
constexpr std::string_view kUnpackFailure = "Failed to unpack toolchain bundle";
constexpr std::string_view kIterateFailure = "Failed to iterate over toolchain tarball archive";

// Decompressed bytes handed to the tar reader at once, and the blocks decompressed ahead of it.
constexpr std::size_t kDecompressedBlock = std::size_t{1} << 20;
constexpr std::size_t kBlocksAhead = 4;

// Decompressed bytes after which the write-back of what was unpacked so far is started, so that the
// flush after the unpacking does not write the whole tree at once.
constexpr std::uint64_t kWriteBackStep = std::uint64_t{64} << 20;

// libarchive is loaded by the first archive that is unpacked, so that other runs do not load it.
#define QUENDAL_LIBARCHIVE_FUNCTIONS(F) \
  F(archive_read_new)                   \
  F(archive_read_free)                  \
  F(archive_read_support_format_tar)    \
  F(archive_read_support_format_empty)  \
  F(archive_read_open2)                 \
  F(archive_read_next_header)           \
  F(archive_read_data_block)            \
  F(archive_set_error)                  \
  F(archive_error_string)               \
  F(archive_entry_pathname)             \
  F(archive_entry_filetype)             \
  F(archive_entry_hardlink)             \
  F(archive_entry_symlink)              \
  F(archive_entry_perm)                 \
  F(archive_entry_size)                 \
  F(archive_entry_atime)                \
  F(archive_entry_atime_nsec)           \
  F(archive_entry_atime_is_set)         \
  F(archive_entry_mtime)                \
  F(archive_entry_mtime_nsec)           \
  F(archive_entry_mtime_is_set)

struct ArchiveFunctions {
  QUENDAL_LIBARCHIVE_FUNCTIONS(QUENDAL_LIBRARY_FUNCTION)
};

QUENDAL_LOADED_LIBRARY(ArchiveFunctions, QUENDAL_LIBARCHIVE_FUNCTIONS, QUENDAL_LIBARCHIVE_SONAME, libarchive)

// libarchive's functions, once `unpack_entries` has loaded them.
const ArchiveFunctions& la() {
  return *libarchive();
}

// Owner of libarchive's reader.
struct ReaderFree {
  void operator()(archive* reader) const { la().archive_read_free(reader); }
};
using ReaderPtr = std::unique_ptr<archive, ReaderFree>;

// The tar reader's input: the decompressed stream, the error behind a read that failed, which is worth
// more than the tar reader's own text for it, and the early write-back that its progress starts.
struct TarInput {
  GzipDecodeAhead* gzip = nullptr;
  std::optional<Error> failure;
  platform::EarlyWriteBack* write_back = nullptr;
  std::uint64_t next_write_back = kWriteBackStep;
};

// libarchive's error number for a failure that is not the operating system's (its ARCHIVE_ERRNO_MISC, which
// the public header leaves undefined): the failure reported is the input's own (`reading_failure`).
constexpr int kNotAnOsError = -1;

la_ssize_t read_decompressed(archive* reader, void* client, const void** block) {
  TarInput& input = *static_cast<TarInput*>(client);
  Result<std::span<const char>> chunk = input.gzip->next();
  if (!chunk) {
    la().archive_set_error(reader, kNotAnOsError, "%s", chunk.error().message().c_str());
    input.failure = std::move(chunk).error();
    return ARCHIVE_FATAL;
  }
  if (input.gzip->total_out() >= input.next_write_back) {
    input.write_back->request();
    input.next_write_back = input.gzip->total_out() + kWriteBackStep;
  }
  *block = chunk->data();
  return static_cast<la_ssize_t>(chunk->size());
}

// The error of the last failed call on `handle`, in libarchive's words.
Error archive_failure(archive* handle) {
  const char* text = la().archive_error_string(handle);
  return Error(text != nullptr ? text : "unknown archive error");
}

// The error of the last failed call on `reader`: the input's own error when reading it failed.
Error reading_failure(archive* reader, const TarInput& input) {
  return input.failure ? *input.failure : archive_failure(reader);
}

// Whether `text`, a warning of the tar reader about a header, loses nothing. The only such warnings: a
// name of a pax header that has no form in the C locale, whose bytes the reader keeps as they are (and
// owner names are not applied anyway). Every other warning stands for something read past or dropped.
bool is_harmless_header_warning(std::string_view text) {
  constexpr std::string_view kNotConverted = " can't be converted from UTF-8 to current locale.";
  if (!text.ends_with(kNotConverted))
    return false;
  const std::string_view field = text.substr(0, text.size() - kNotConverted.size());
  return field == "Pathname" || field == "Linkname" || field == "Uname" || field == "Gname";
}

// The warning of the tar reader about the header of `entry`, when it loses nothing.
void log_archive_warning(archive_entry* entry, std::string_view text) {
  const char* path = la().archive_entry_pathname(entry);
  log::warn(kLogTarget, "Archive entry {}: {}", debug_text::quoted(path != nullptr ? path : ""), text);
}

// The times that `entry` asks for.
EntryTimes times_of(archive_entry* entry) {
  EntryTimes times;
  if (la().archive_entry_atime_is_set(entry) != 0)
    times.accessed =
        platform::FileTime{la().archive_entry_atime(entry), la().archive_entry_atime_nsec(entry)};
  if (la().archive_entry_mtime_is_set(entry) != 0)
    times.modified =
        platform::FileTime{la().archive_entry_mtime(entry), la().archive_entry_mtime_nsec(entry)};
  return times;
}

// The mode and times that a directory entry asks for, given to the directory after the last entry.
struct DirectoryMetadata {
  unsigned mode = 0;
  EntryTimes times;
};

// How one entry is to be written, once its checks have passed.
struct Accepted {
  InsidePath path;
  UnpackedTree::Kind kind = UnpackedTree::Kind::File;
  std::string symlink_target;
  std::optional<InsidePath> hard_link_target;
};

std::string_view special_kind(unsigned type) {
  switch (type) {
    case AE_IFCHR:
      return "it is a character device";
    case AE_IFBLK:
      return "it is a block device";
    case AE_IFIFO:
      return "it is a FIFO";
    case AE_IFSOCK:
      return "it is a socket";
    default:
      return "its type is not a file, directory or link";
  }
}

// Decides about `entry`: the way to write it, or nothing when it is skipped (with a warning, except for
// the entry of the destination itself, which is there already). A hard link's target is looked for on
// the disk, where `writer` has written every entry before it; the error is the writer's.
Result<std::optional<Accepted>> decide(archive_entry* entry, const UnpackedTree& tree, TreeWriter& writer) {
  const char* raw_path = la().archive_entry_pathname(entry);
  const std::string path = raw_path != nullptr ? raw_path : "";
  const auto skip = [&](std::string_view reason) -> std::optional<Accepted> {
    log::warn(kLogTarget, "Skipping archive entry {}: {}", debug_text::quoted(path), reason);
    return std::nullopt;
  };
  if (raw_path == nullptr)
    return skip("it has no path");

  const unsigned type = la().archive_entry_filetype(entry);
  const char* hard_link = la().archive_entry_hardlink(entry);
  const PathCheck checked = check_entry_path(path);
  if (const auto* refused = std::get_if<RefusedPath>(&checked))
    return skip(refused->reason);
  if (std::holds_alternative<DestinationItself>(checked)) {
    if (type == AE_IFDIR && hard_link == nullptr) {
      log::debug(kLogTarget, "Skipping archive entry {} of the destination itself", debug_text::quoted(path));
      return std::nullopt;
    }
    return skip("it names the destination itself");
  }

  Accepted accepted;
  accepted.path = std::get<InsidePath>(checked);
  if (std::optional<std::string> refused = tree.check_not_through_link(accepted.path))
    return skip(*refused);

  if (hard_link != nullptr) {
    const PathCheck target = check_entry_path(hard_link);
    const auto* inside = std::get_if<InsidePath>(&target);
    if (inside == nullptr)
      return skip(
          fmt::format("it is a hard link to {}, outside the destination", debug_text::quoted(hard_link)));
    const std::variant<UnpackedTree::Linked, std::string> linked = QTRY(tree.check_hard_link(
        accepted.path, *inside, [&](const InsidePath& file) { return writer.file_at(file); }));
    if (const auto* refused = std::get_if<std::string>(&linked))
      return skip(*refused);
    accepted.kind = std::get<UnpackedTree::Linked>(linked).kind;
    accepted.symlink_target = std::get<UnpackedTree::Linked>(linked).symlink_target;
    accepted.hard_link_target = *inside;
    return accepted;
  }

  switch (type) {
    case AE_IFREG:
      accepted.kind = UnpackedTree::Kind::File;
      return accepted;
    case AE_IFDIR:
      accepted.kind = UnpackedTree::Kind::Directory;
      return accepted;
    case AE_IFLNK: {
      const char* target = la().archive_entry_symlink(entry);
      accepted.symlink_target = target != nullptr ? target : "";
      if (std::optional<std::string> refused = check_symlink_target(accepted.path, accepted.symlink_target))
        return skip(*refused);
      accepted.kind = UnpackedTree::Kind::Symlink;
      return accepted;
    }
    default:
      return skip(special_kind(type));
  }
}

// Hands the data of the current entry of `reader` to the file that `writer` has begun, and ends it.
// Anything but success from the tar reader fails.
Result<> write_data(archive* reader, const Accepted& accepted, TreeWriter& writer, const TarInput& input) {
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = la().archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF)
      break;
    if (status != ARCHIVE_OK)
      return fail(entry_failure(accepted.path.relative, reading_failure(reader, input)));
    QTRY(writer.file_data(offset, std::span<const char>(static_cast<const char*>(block), size)));
  }
  return writer.end_file();
}

// Writes `entry`, the entry `index` of `reader`, as `accepted` says, with its data. Modes are the
// permission bits alone; the errors are `entry_failure`'s.
Result<> write_entry(archive* reader, archive_entry* entry, std::size_t index, const Accepted& accepted,
                     TreeWriter& writer, const TarInput& input) {
  const unsigned perm = la().archive_entry_perm(entry) & 0777U;
  const std::uint64_t size =
      static_cast<std::uint64_t>(std::max<la_int64_t>(la().archive_entry_size(entry), 0));
  const EntryTimes times = times_of(entry);
  if (accepted.hard_link_target) {
    QTRY(writer.begin_hard_link(accepted.path, *accepted.hard_link_target, perm, size, times));
    return write_data(reader, accepted, writer, input);
  }
  switch (accepted.kind) {
    case UnpackedTree::Kind::Directory:
      // Its data (the list of names that some tar programs keep there) has no file to go to.
      return writer.make_directory(accepted.path);
    case UnpackedTree::Kind::Symlink:
      return writer.make_symlink(index, accepted.path, accepted.symlink_target, times);
    case UnpackedTree::Kind::File:
      break;
  }
  QTRY(writer.begin_file(index, accepted.path, perm, size, times));
  return write_data(reader, accepted, writer, input);
}

// Every entry of the archive that `progress` reads, below `destination`, each noted in `written` when it
// is given. Errors are unwrapped.
Result<> unpack_entries(ArchiveProgressReader& progress, const fs::path& destination,
                        std::vector<WrittenEntry>* written) {
  if (const Result<ArchiveFunctions>& loaded = libarchive(); !loaded)
    return fail(loaded.error());
  // Read and decompressed in a thread of its own; the progress is reported here, as the tar reader gets
  // the bytes.
  GzipDecodeAhead gzip(
      [file = progress.file,
       offset = std::uint64_t{0}](std::span<char> buffer) mutable -> Result<std::size_t> {
        const std::size_t count = QTRY(file->read_at(buffer, offset));
        offset += count;
        return count;
      },
      [&progress](std::size_t count) { return report_archive_read(progress, count); }, kArchiveReadBlock,
      kDecompressedBlock, kBlocksAhead);
  QTRY(gzip.read_header());

  // Started now for what is cached already (the downloaded archive, for one), then every few blocks.
  platform::EarlyWriteBack write_back(destination);
  write_back.request();
  TarInput input;
  input.gzip = &gzip;
  input.write_back = &write_back;
  const ReaderPtr reader(la().archive_read_new());
  if (!reader)
    return fail("Failed to set up the tar reader");
  la().archive_read_support_format_tar(reader.get());
  // A gzip stream of no bytes at all is an archive without entries.
  la().archive_read_support_format_empty(reader.get());
  if (la().archive_read_open2(reader.get(), &input, nullptr, read_decompressed, nullptr, nullptr) !=
      ARCHIVE_OK)
    return fail(reading_failure(reader.get(), input).context(std::string(kIterateFailure)));

  UnpackedTree tree;
  const std::unique_ptr<TreeWriter> writer = QTRY(TreeWriter::open(destination, tree));
  // A failure, or that of an earlier entry whose writing failed meanwhile.
  const auto failed = [&](std::size_t index, Error error) {
    return std::unexpected<Error>(writer->stop_with(index, std::move(error)));
  };
  // The mode and times of each directory entry, by path; the last entry of a path wins.
  std::map<std::string, DirectoryMetadata> directories;
  std::size_t index = 0;
  for (;; ++index) {
    archive_entry* entry = nullptr;
    const int status = la().archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF)
      break;
    // A damaged header (ARCHIVE_RETRY) fails too: reading on would skip the entry it belongs to.
    if (status != ARCHIVE_OK) {
      const char* text = la().archive_error_string(reader.get());
      if (status != ARCHIVE_WARN || text == nullptr || !is_harmless_header_warning(text))
        return failed(index, reading_failure(reader.get(), input).context(std::string(kIterateFailure)));
      log_archive_warning(entry, text);
    }
    Result<std::optional<Accepted>> decided = decide(entry, tree, *writer);
    if (!decided)
      return failed(index, std::move(decided).error());
    if (!*decided)
      continue;
    const Accepted& accepted = **decided;
    if (Result<> done = write_entry(reader.get(), entry, index, accepted, *writer, input); !done)
      return failed(index, std::move(done).error());
    tree.record(accepted.path, accepted.kind, accepted.symlink_target);
    if (accepted.kind == UnpackedTree::Kind::Directory)
      directories.insert_or_assign(
          accepted.path.relative,
          DirectoryMetadata{(la().archive_entry_perm(entry) & 0777U) | 0700U, times_of(entry)});
    else
      directories.erase(accepted.path.relative);
    if (written != nullptr)
      written->push_back(WrittenEntry{index, accepted.path.relative,
                                      accepted.hard_link_target
                                          ? std::optional<std::string>(accepted.hard_link_target->relative)
                                          : std::nullopt});
    test_hook::reached("unpack.entry");
  }
  // The tar reader stops at the end-of-archive blocks; the rest of the stream is read too so that its
  // checksum is tested and the whole file counted.
  while (true) {
    Result<std::span<const char>> rest = gzip.next();
    if (!rest)
      return failed(index, std::move(rest).error().context(std::string(kIterateFailure)));
    if (rest->empty())
      break;
  }
  QTRY(writer->finish());
  // Directories get their modes and times last, once nothing more is written into them; one that a later
  // entry replaced keeps what that entry gave. Only the permission bits, and a directory stays open to its
  // owner so that it can be filled and removed.
  for (const auto& [relative, metadata] : directories)
    QTRY(writer->set_directory_metadata(relative, metadata.mode, metadata.times));
  test_hook::reached("unpack.entries");
  return {};
}

// Steps after the task's start: the file's length, the pipeline and the entries. An output failure is
// returned as it is; every other error is under "Failed to unpack toolchain bundle".
Result<> unpack_open_file(output::TaskHandle& task, const platform::File& archive, const fs::path& temp_dir,
                          std::string text, std::vector<WrittenEntry>* written) {
  const Result<platform::FileStatus> status = archive.status();
  if (!status)
    return fail(status.error().context(std::string(kUnpackFailure)));
  // The canonical path keeps the checks of the disk writer away from any link among the destination's
  // own folders.
  Result<fs::path> canonical = platform::canonical_path(temp_dir);
  const fs::path destination = canonical ? *std::move(canonical) : temp_dir;
  ArchiveProgressReader progress;
  progress.file = &archive;
  progress.total = status->size;
  progress.task = &task;
  progress.text = std::move(text);
  Result<> unpacked = unpack_entries(progress, destination, written);
  if (progress.report_failure)
    return fail(*std::move(progress.report_failure));
  return with_context(std::move(unpacked), std::string(kUnpackFailure));
}

std::string unpack_text(const fs::path& temp_dir) {
  return fmt::format("Unpack to {}", temp_dir.string());
}

Result<> finish(output::TaskHandle& task, const fs::path& temp_dir) {
  return output::finish_task(task, fmt::format("Toolchain unpacked to {}", temp_dir.string()));
}

Result<> unpack_open_archive(const output::Output& output, const platform::File& archive,
                             const fs::path& temp_dir, std::vector<WrittenEntry>* written) {
  output::TaskHandle task = QTRY(output::start_task(output, kTaskName, kTaskDescription));
  const std::string text = unpack_text(temp_dir);
  QTRY(output::set_task_progress(task, 0, text));
  QTRY(unpack_open_file(task, archive, temp_dir, text, written));
  return finish(task, temp_dir);
}

}  // namespace

Result<> report_archive_read(ArchiveProgressReader& reader, std::size_t count) {
  reader.bytes_read += count;
  const std::uint32_t percent = output::whole_percent(reader.bytes_read, reader.total);
  if (percent != reader.last_percent) {
    Result<> reported = output::set_task_progress(*reader.task, percent, reader.text);
    if (!reported) {
      reader.report_failure = reported.error();
      return fail(std::move(reported).error());
    }
    reader.last_percent = percent;
  }
  return {};
}

Result<> unpack_archive(const output::Output& output, const platform::File& archive,
                        const fs::path& temp_dir) {
  return unpack_open_archive(output, archive, temp_dir, nullptr);
}

Result<> unpack_archive(const output::Output& output, const platform::File& archive, const fs::path& temp_dir,
                        std::vector<WrittenEntry>& written) {
  return unpack_open_archive(output, archive, temp_dir, &written);
}

Result<> unpack_archive_at(const output::Output& output, const fs::path& archive_path,
                           const fs::path& temp_dir) {
  output::TaskHandle task = QTRY(output::start_task(output, kTaskName, kTaskDescription));
  const std::string text = unpack_text(temp_dir);
  QTRY(output::set_task_progress(task, 0, text));
  locked_file::LockResult<platform::File> archive = locked_file::open_shared_locked(archive_path);
  if (!archive)
    return fail(locked_file::to_error(archive.error())
                    .context("Failed to open toolchain tarball")
                    .context(std::string(kUnpackFailure)));
  QTRY(unpack_open_file(task, *archive, temp_dir, text, nullptr));
  return finish(task, temp_dir);
}

}  // namespace quendal::install
