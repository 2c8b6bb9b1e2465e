// The cache file of an index URL: its path, reading it and replacing it, each under the file's lock.
#include <fmt/format.h>

#include <quendal/common/digest.hpp>
#include <quendal/common/home.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/index/index.hpp>
#include <quendal/toolchain_manager/locked_file/locked_file.hpp>

namespace quendal::index {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToolName = "quendal-toolchain-manager";
constexpr std::string_view kCacheFolder = "toolchain-index";
constexpr std::size_t kDigestPrefixBytes = 10;

Result<std::string> read_locked_text(const fs::path& path) {
  auto locked = locked_file::open_locked_existing(path);
  if (!locked)
    return fail(locked_file::to_error(locked.error()).context("Failed to open file for cache"));
  auto text = locked->read_to_end();
  if (text && !utf8::is_valid(*text))
    text = fail("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  if (!text)
    return fail(std::move(text).error().context("Failed to read from cache"));
  // `locked` closes here, releasing the lock before the text is parsed.
  return std::move(*text);
}

}  // namespace

std::string hex_digest_prefix(std::span<const std::uint8_t> digest) {
  return digest::to_hex(digest.first(std::min(digest.size(), kDigestPrefixBytes)));
}

Result<fs::path> index_cache_path(const url::Url& index_url) {
  auto cache_dir = home::cache_dir(kToolName);
  if (!cache_dir)
    return fail(std::move(cache_dir).error().context("Failed to find quendal's cache directory"));
  const fs::path dir = *cache_dir / kCacheFolder;
  QTRY(with_context(platform::create_directories(dir), "Failed to create directory path to cache"));
  const std::vector<std::uint8_t> digest = QTRY(digest::of(digest::Algorithm::Sha256, index_url.text()));
  const std::string hex = hex_digest_prefix(digest);
  if (const std::optional<std::string>& host = index_url.host())
    return dir / fmt::format("{}-{}", *host, hex);
  return dir / hex;
}

Result<ToolchainIndex> read_cached_index(url::Url index_url) {
  auto text = [&]() -> Result<std::string> {
    const fs::path path = QTRY(index_cache_path(index_url));
    return read_locked_text(path);
  }();
  if (!text)
    return fail(std::move(text).error().context("Failed to get cache"));
  auto entries = parse_index(*text);
  if (!entries)
    return fail(std::move(entries).error().context("Failed to parse cached index"));
  return ToolchainIndex{std::move(index_url), std::move(*entries)};
}

Result<> write_cached_index(const url::Url& index_url, std::string_view text) {
  const fs::path path = QTRY(index_cache_path(index_url));
  // The old file is never emptied or written in place: the new text replaces it by rename while its lock
  // is held, so a reader waiting for that lock finds the new file once it gets it (`open_locked_existing`
  // checks that the file it locked is still the one at the path), and a failed write leaves the old text
  // whole. A missing file has no lock to take; making an empty one just to lock it would show readers an
  // empty cache.
  auto locked = locked_file::open_locked_existing(path);
  if (!locked && !(locked.error().kind == locked_file::LockFileError::Kind::Open &&
                   locked.error().os_error.kind() == ErrorKind::NotFound))
    return fail(locked_file::to_error(locked.error()).context("Failed to create locked file"));
  if (auto replaced = platform::atomic_replace_file(path, text); !replaced)
    return fail(std::move(replaced).error().context("Failed to write data to cache"));
  return {};
}

}  // namespace quendal::index
