// Fetching the index of a run: its text from a `file` URL or by one HTTP GET, parsed, cached, and the
// cached copy taken instead when fetching or parsing fails.
#include <fmt/format.h>

#include <array>
#include <quendal/common/http.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/index/index.hpp>

namespace quendal::index {
namespace {

namespace fs = std::filesystem;

// A local index is held to the same limit as a downloaded one.
constexpr std::size_t kMaxIndexSize = http::max_text_body;

// The whole regular file `path` as UTF-8 text, at most `kMaxIndexSize` bytes; the error is the operating
// system's or says what is wrong with the content.
Result<std::string> read_limited_text(const fs::path& path) {
  const platform::File file =
      QTRY(platform::File::open(path, platform::Access::Read, platform::Creation::MustExist));
  std::string text;
  std::array<char, std::size_t{64} * 1024> buffer{};
  while (true) {
    const std::size_t count = QTRY(file.read(buffer));
    if (count == 0)
      break;
    if (count > kMaxIndexSize - text.size())
      return failf("file is longer than {} bytes", kMaxIndexSize);
    text.append(buffer.data(), count);
  }
  if (!utf8::is_valid(text))
    return fail("stream did not contain valid UTF-8", ErrorKind::InvalidData);
  return text;
}

// The text behind an HTTP(S) URL: the body of a 200 response.
Result<std::string> download_text(const url::Url& index_url) {
  log::info(kLogTarget, "Downloading from {}", url::mask_password(index_url));
  auto response = http::get_text(index_url);
  if (!response)
    return fail(std::move(response).error().context("Get request failed"));
  if (response->head.status != 200)
    return failf("Failed to download from {} ({}{})", index_url.text(), response->head.status,
                 response->head.reason);
  if (!response->body)
    return fail(std::move(response->body).error().context("Failed to download and read to string"));
  log::info(kLogTarget, "Download finished");
  return std::move(*response->body);
}

// Why the index could not be had from its URL: the text could not be got or not be parsed, or the URL
// is a `file` URL without a local path, which the cache cannot help with.
struct FetchFailure {
  Error error;
  bool cache_may_help = true;
};

std::expected<std::string, FetchFailure> fetch_text(const url::Url& index_url) {
  if (index_url.scheme() == "file") {
    auto path = url::to_file_path(index_url);
    if (!path)
      return std::unexpected(
          FetchFailure{Error("Unexpected error in conversion of file:// URL back to a file path"), false});
    auto text = read_limited_text(*path);
    if (!text)
      return std::unexpected(FetchFailure{std::move(text).error().context(
          fmt::format("Failed to read file to string: {}", utf8::lossy_path(*path)))});
    return std::move(*text);
  }
  auto text = download_text(index_url);
  if (!text)
    return std::unexpected(FetchFailure{std::move(text).error()});
  return std::move(*text);
}

}  // namespace

Result<ToolchainIndex> fetch_index(const config::Config& configuration, const output::Output& output) {
  url::Url index_url =
      configuration.toolchain_index ? *configuration.toolchain_index : QTRY(config::default_index_url());
  auto text = fetch_text(index_url);
  if (!text && !text.error().cache_may_help)
    return fail(std::move(text.error().error));
  Result<std::vector<ToolchainIndexEntry>> entries =
      text ? with_context(parse_index(*text), "Failed to parse index")
           : fail(std::move(text.error().error).context("Failed to download index"));
  if (entries) {
    if (auto cached = write_cached_index(index_url, *text); !cached)
      log::info(kLogTarget, "Failed to cache index: {}", cached.error().message());
    return ToolchainIndex{std::move(index_url), std::move(*entries)};
  }

  auto cached = read_cached_index(index_url);
  if (!cached) {
    log::info(kLogTarget, "Failed to retrieve cached index: {}", cached.error().message());
    return fail(std::move(entries).error().context("Failed to retrieve toolchain-index"));
  }
  QTRY(output::print_warning(output, fmt::format("{} (using cache instead)", entries.error().message())));
  return std::move(*cached);
}

}  // namespace quendal::index
