#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <quendal/common/digest.hpp>
#include <quendal/common/http.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/file_lock.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/test_hook.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/identifiers/identifiers.hpp>
#include <quendal/toolchain_manager/index/download.hpp>
#include <quendal/toolchain_manager/locked_file/locked_file.hpp>
#include <vector>

namespace quendal::index {
namespace {

namespace fs = std::filesystem;
using platform::File;

// Archives run to hundreds of megabytes: they are received, copied and written in large pieces, which
// keeps the system calls few and the memory small.
constexpr std::size_t kReceiveBufferSize = std::size_t{1} << 20;
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// How many blocks the hashing thread may fall behind the file's writes.
constexpr std::size_t kHashBlocks = 4;

// What an archive that was found in `downloads` turned out to be.
enum class Found { Matching, Stale };

struct OpenedArchive {
  File file;
  std::optional<Found> found;  // none: it was not there and has just been created
};

// The archive file, open and exclusively locked. A present archive is checked against `sha512` once the
// lock is granted, that is after any run that was writing it has finished. A link in place of the
// archive is never followed, dangling or not, so that nothing outside `downloads` is written; it is
// refused rather than replaced, since removing what stands at the path could remove the file that
// another run has just made there and locked.
Result<OpenedArchive> open_archive(const fs::path& path, std::string_view sha512, output::TaskHandle& task) {
  if (const Result<platform::EntryKind> entry = platform::entry_kind_at(path, platform::Links::Refuse);
      !entry || *entry == platform::EntryKind::None) {
    // Never truncated here: another run may have made the file in the meantime and be writing it.
    const auto created_error = [&](locked_file::LockFileError::Kind kind, Error os_error) {
      return fail(locked_file::to_error({kind, std::move(os_error)})
                      .context(fmt::format("Failed to create file at {}", utf8::lossy_path(path))));
    };
    Result<File> file = File::open(path, platform::Access::ReadWrite, platform::Creation::CreateIfMissing,
                                   platform::Links::Refuse);
    if (!file)
      return created_error(locked_file::LockFileError::Kind::Create, std::move(file).error());
    if (Result<> locked = platform::lock_exclusive(*file); !locked)
      return created_error(locked_file::LockFileError::Kind::Lock, std::move(locked).error());
    return OpenedArchive{std::move(*file), std::nullopt};
  }

  log::info(kLogTarget, "Toolchain tarball {} already exists, checking if it has the correct sha512 checksum",
            utf8::lossy_path(path));
  QTRY(output::set_task_progress(task, 0, "Waiting on another install process"));
  File file =
      QTRY(with_context(locked_file::to_result(locked_file::open_locked_existing_refusing_links(path)),
                        [&] { return fmt::format("Failed to open file at {}", utf8::lossy_path(path)); }));
  QTRY(output::set_task_progress(task, 0, "Verify previously downloaded file"));
  // A file that cannot be checked is simply downloaded again.
  if (const Result<bool> same = verify_sha512(file, sha512); same && *same) {
    log::info(kLogTarget, "Previously downloaded file {} passed the checksum verification",
              utf8::lossy_path(path));
    return OpenedArchive{std::move(file), Found::Matching};
  }
  log::info(kLogTarget, "Toolchain tarball {} did not pass the checksum verification, starting re-download",
            utf8::lossy_path(path));
  return OpenedArchive{std::move(file), Found::Stale};
}

// Writes the archive's bytes in large blocks and hands each block, once written, to a hashing thread, so
// that receiving and writing run beside the SHA-512 and the file is never read back to be verified. What
// is hashed is the very buffer that was written.
class ArchiveWriter {
 public:
  ArchiveWriter(const File& file, digest::BackgroundHasher hasher)
      : file_(file), hasher_(std::move(hasher)), block_(hasher_.buffer()) {}

  // Whether the error of the last `write`, `commit` or `flush` came from the digest rather than from the
  // file.
  bool hash_failed() const { return hash_failed_; }

  // Copies `bytes` into the block, writing out each block that fills.
  Result<void> write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      const std::size_t taken = std::min(bytes.size(), block_.size() - used_);
      std::memcpy(block_.data() + used_, bytes.data(), taken);
      bytes = bytes.subspan(taken);
      QTRY(commit(taken));
    }
    return {};
  }

  // The free part of the block, to read into; `commit` then counts the bytes read.
  std::span<char> space() const { return block_.subspan(used_); }

  Result<void> commit(std::size_t size) {
    used_ += size;
    return used_ == block_.size() ? flush() : Result<void>();
  }

  // Writes out what the block holds and hands it to the hashing thread.
  Result<void> flush() {
    if (used_ == 0)
      return {};
    const std::size_t used = std::exchange(used_, 0);
    QTRY(file_.write_all(std::string_view(block_.data(), used)));
    test_hook::reached("download.body");
    if (Result<void> handed = hasher_.submit(used); !handed) {
      hash_failed_ = true;
      return handed;
    }
    block_ = hasher_.buffer();
    return {};
  }

  // The SHA-512 of everything written, as lower-case hexadecimal text, once the hashing thread is done.
  Result<std::string> hex_digest() { return digest::to_hex(QTRY(hasher_.finish())); }

 private:
  const File& file_;
  digest::BackgroundHasher hasher_;
  std::span<char> block_;
  std::size_t used_ = 0;
  bool hash_failed_ = false;
};

// A new SHA-512 in a thread of its own, fed in blocks of `kBlockSize`.
Result<digest::BackgroundHasher> new_background_sha512() {
  return digest::BackgroundHasher::create(digest::Algorithm::Sha512, kBlockSize, kHashBlocks);
}

template <class T>
Result<T> context_download_copy(Result<T>&& result, const url::Url& url) {
  return with_context(std::move(result), [&] {
    return fmt::format("Failed to copy content from {} to download file", url.text());
  });
}

// Copies the regular file `source_path`, named by the `file` URL `url`, into the archive.
Result<void> copy_from_file(const fs::path& source_path, const url::Url& url, ArchiveWriter& writer) {
  const File source =
      QTRY(with_context(File::open(source_path, platform::Access::Read, platform::Creation::MustExist), [&] {
        return fmt::format("Failed to open file: {}", utf8::lossy_path(source_path));
      }));
  for (;;) {
    const std::size_t n = QTRY(context_download_copy(source.read(writer.space()), url));
    if (n == 0)
      break;
    if (Result<void> written = writer.commit(n); !written)
      return writer.hash_failed() ? written : context_download_copy(std::move(written), url);
  }
  if (Result<void> written = writer.flush(); !written)
    return writer.hash_failed() ? written : context_download_copy(std::move(written), url);
  return {};
}

// The length that a response to `url` announces, when it is one that the download takes.
Result<std::uint64_t> accepted_length(const http::ResponseHead& head, const url::Url& url) {
  if (head.status != 200)
    return failf("Failed to download from {} ({}{})", url.text(), head.status, head.reason);
  const std::optional<std::string_view> length = head.header("content-length");
  if (!length)
    return failf("Failed to get content length from {}", url.text());
  return with_context(parse_content_length(*length), "Failed to interpret content-length as integer");
}

// GETs `url` into the archive, reporting the percentage received through `task`. No Accept-Encoding is
// sent, so that the bytes kept and hashed are the archive's own.
Result<void> copy_from_http(const url::Url& url, ArchiveWriter& writer, output::TaskHandle& task) {
  const http::Options options{.accept_encoding = http::AcceptEncoding::None,
                              .receive_buffer_size = kReceiveBufferSize};
  std::optional<ProgressReader> progress;
  bool head_refused = false;
  Result<void> received = http::get_streaming(
      url, options,
      [&](const http::ResponseHead& head) -> Result<void> {
        Result<std::uint64_t> length = accepted_length(head, url);
        if (!length) {
          head_refused = true;
          return fail(std::move(length).error());
        }
        progress =
            ProgressReader{.downloaded = 0, .content_length = *length, .last_percent = 0, .task = &task};
        test_hook::reached("download.headers");
        return {};
      },
      [&](std::span<const std::byte> piece) -> Result<void> {
        QTRY(read_with_progress(*progress, piece.size()));
        return writer.write(piece);
      });
  if (head_refused)
    return received;
  if (!received) {
    // Before an accepted head the failure is the request's; after it, the body's (received or written).
    if (!progress)
      return fail(std::move(received).error().context("Get request failed"));
    return received;
  }
  return writer.flush();
}

// Fills the emptied archive file from `url` and gives the SHA-512 of the bytes written; the file is left
// at its start.
Result<std::string> fill_archive(const File& file, const url::Url& url, output::TaskHandle& task) {
  constexpr const char* kDownloadFailed = "Failed to download toolchain bundle";
  constexpr const char* kHashFailed = "Failed to calculate sha512 checksum for downloaded toolchain";
  // A file that is empty already (one just made) is not emptied again: ext4 flushes a file that was
  // truncated to nothing to the disk when it is closed, the whole archive at once.
  if (QTRY(with_context(file.status(), kDownloadFailed)).size != 0)
    QTRY(with_context(file.truncate(0), kDownloadFailed));
  QTRY(with_context(file.seek(0, platform::Whence::Start), kDownloadFailed));
  ArchiveWriter writer(file, QTRY(with_context(new_background_sha512(), kHashFailed)));
  Result<void> filled;
  if (url.scheme() == "file") {
    const Result<fs::path> source = url::to_file_path(url);
    if (!source)
      return fail("Unexpected error in conversion of file:// URL back to a file path");
    filled = copy_from_file(*source, url, writer);
  } else {
    filled = copy_from_http(url, writer, task);
  }
  if (!filled)
    return fail(std::move(filled).error().context(writer.hash_failed() ? kHashFailed : kDownloadFailed));
  QTRY(with_context(with_context(file.seek(0, platform::Whence::Start), "Failed to rewind file"),
                    kDownloadFailed));
  return with_context(writer.hex_digest(), kHashFailed);
}

// Whether the index at `index_url` may name the archive at `url`: an index from the network names
// archives on the network only, so that it cannot make the install copy a local file into `downloads`;
// a local index may name local files too. Any other scheme is refused whatever the index.
Result<void> check_archive_scheme(const url::Url& index_url, const url::Url& url) {
  const bool local_index = index_url.scheme() == "file";
  if (url.scheme() == "http" || url.scheme() == "https" || (url.scheme() == "file" && local_index))
    return {};
  return failf("Archive URL {} is refused: the toolchain index {} may only name {} archives",
               url::mask_password(url), url::mask_password(index_url),
               local_index ? "file, http or https" : "http or https");
}

// Turns the exclusive lock of the verified archive shared, in one step, for the unpacking.
Result<void> share_lock(const File& file, const fs::path& path) {
  if (Result<> shared = platform::lock_shared(file); !shared)
    return fail(locked_file::to_error({locked_file::LockFileError::Kind::Lock, std::move(shared).error()})
                    .context(fmt::format("Failed to share the lock of {}", utf8::lossy_path(path))));
  return {};
}

}  // namespace

Result<DownloadedArchive> download_toolchain(const url::Url& index_url, const config::Config& configuration,
                                             const ToolchainIndexEntry& entry, const output::Output& output) {
  output::TaskHandle task = QTRY(output::start_task(output, "download_toolchain", "Download toolchain"));

  const fs::path downloads = configuration.install_dir / "downloads";
  QTRY(with_context(platform::create_directories(downloads), [&] {
    const std::string shown = utf8::is_valid(downloads.native()) ? downloads.native() : std::string();
    return fmt::format("Unable to create toolchain download folder {}", shown);
  }));

  const std::optional<ArchiveRecord> record = max_version_entry(entry);
  if (!record)
    return fail(std::string(kNoArchiveRecord));
  const fs::path path = downloads / QTRY(archive_file_name(record->filename));

  // A refused URL stops the install before anything in `downloads` is opened or made, even an archive
  // that is there and matches. A file name that does not resolve is an error only when it is fetched.
  Result<url::Url> resolved = archive_url(index_url, record->filename);
  if (resolved)
    QTRY(check_archive_scheme(index_url, *resolved));

  OpenedArchive archive = QTRY(open_archive(path, record->sha512, task));
  if (archive.found != Found::Matching) {
    const url::Url url = QTRY(std::move(resolved));
    log::info(kLogTarget, "Downloading from {} to {}", url::mask_password(url), utf8::lossy_path(path));
    QTRY(output::set_task_progress(task, 0, "Downloading toolchain"));
    QTRY(output::set_task_percent(task, 0));
    const std::string sha512 = QTRY(fill_archive(archive.file, url, task));
    log::info(kLogTarget, "Download finished");
    QTRY(output::set_task_progress(task, 100, "Verify sha512 checksum"));
    log::info(kLogTarget, "Verifying toolchain tarball {}", utf8::lossy_path(path));
    if (sha512 != record->sha512)
      return fail("Downloaded tarball failed sha512 checksum");
    test_hook::reached("download.verified");
  }
  QTRY(share_lock(archive.file, path));
  QTRY(output::finish_task(task, archive.found == Found::Matching
                                     ? "Finished, using previously downloaded file"
                                     : "Toolchain downloaded"));
  return DownloadedArchive{path, std::move(archive.file)};
}

Result<bool> verify_sha512(const platform::File& file, std::string_view expected) {
  const std::uint64_t position = QTRY(
      with_context(file.seek(0, platform::Whence::Current), "Failed to get position of cursor for file"));
  QTRY(with_context(file.seek(0, platform::Whence::Start), "Failed to rewind file"));
  // Read here and hashed in a thread of its own, side by side.
  const auto hash_to_end = [&]() -> Result<std::string> {
    digest::BackgroundHasher hasher = QTRY(new_background_sha512());
    for (;;) {
      const std::size_t n = QTRY(file.read(hasher.buffer()));
      if (n == 0)
        break;
      QTRY(hasher.submit(n));
    }
    return digest::to_hex(QTRY(hasher.finish()));
  };
  const std::string actual = QTRY(with_context(hash_to_end(), "Failed to copy content from downloaded file"));
  QTRY(with_context(file.seek(static_cast<std::int64_t>(position), platform::Whence::Start),
                    "Failed to reposition cursor for file"));
  return actual == expected;
}

Result<std::string> archive_file_name(std::string_view filename) {
  const std::optional<std::string_view> last = identifiers::last_path_component(filename);
  if (!last || filename.find('\0') != std::string_view::npos)
    return failf("Archive file name \"{}\" of the toolchain index does not end in a plain file name",
                 utf8::to_lossy(filename));
  return std::string(*last);
}

Result<url::Url> archive_url(const url::Url& index_url, std::string_view filename) {
  const url::Url joined = QTRY(url::join(index_url, filename));
  const std::optional<std::string>& query = index_url.query();
  return url::with_query(joined, query ? std::optional<std::string_view>(*query) : std::nullopt);
}

Result<void> read_with_progress(ProgressReader& reader, std::size_t bytes_read) {
  reader.downloaded += bytes_read;
  const std::uint32_t percent = output::whole_percent(reader.downloaded, reader.content_length);
  if (percent == reader.last_percent)
    return {};
  reader.last_percent = percent;
  return output::set_task_percent(*reader.task, percent);
}

Result<std::uint64_t> parse_content_length(std::string_view value) {
  std::string_view digits = value;
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  if (digits.empty())
    return failf("\"{}\" holds no digits", value);
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return failf("\"{}\" is not a decimal number", value);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return failf("\"{}\" is too large for an unsigned 64-bit number", value);
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace quendal::index
