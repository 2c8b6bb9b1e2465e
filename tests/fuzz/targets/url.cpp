// The URL parser and what the program builds on it. The fuzz bytes up to the first NUL are a URL, the
// rest a reference resolved against it as an archive's file name is. What parses must read back as
// itself, part for part, also after `config --set toolchain-index=` saved it in config.json.
#include <quendal/common/url.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/config/config.hpp>
#include <quendal/toolchain_manager/index/download.hpp>

#include "fuzz_check.hpp"

namespace {

using namespace quendal;
using fuzz::check;

// The URL may come from `join`, `from_file_path` or `archive_url` and not straight from a parse,
// so equal text alone would not show that its stored parts agree with that text. The parts are
// therefore compared as well.
void check_reads_back(const url::Url& url) {
  check(utf8::is_valid(url.text()), "a URL's text is valid UTF-8");
  const Result<url::Url> again = url::Url::parse(url.text());
  check(again.has_value(), "a URL's text parses");
  check(again->text() == url.text(), "a URL's text reads back as the same text");
  check(again->scheme() == url.scheme() && again->host() == url.host() && again->port() == url.port() &&
            again->path() == url.path() && again->query() == url.query() &&
            again->fragment() == url.fragment(),
        "a URL's text reads back with the same parts");
  (void)url::mask_password(url);
}

// A URL that has no local path ends the check here. Otherwise the path is what must survive the
// trip: `back` may be spelled differently from `url`, so it is not compared with it.
void check_file_path(const url::Url& url) {
  const Result<std::filesystem::path> path = url::to_file_path(url);
  if (!path)
    return;
  const Result<url::Url> back = url::from_file_path(*path);
  check(back.has_value(), "the local path of a file URL has a file URL");
  check_reads_back(*back);
  const Result<std::filesystem::path> again = url::to_file_path(*back);
  check(again.has_value() && *again == *path, "a local path reads back from its file URL");
}

// Gets the raw fuzz text, so values that are no URL reach the configuration code too; a refused
// value ends the check. The comparison is with what `apply_variables` stored, not with `value`.
void check_saved_index(std::string_view value) {
  const config::Config start{"/opt/tvx", std::nullopt};
  const Result<config::Config> set =
      config::apply_variables(start, {{config::ConfigVariable::ToolchainIndexUrl, std::string(value)}});
  if (!set)
    return;
  const Result<std::string> text = config::config_file_text(*set);
  check(text.has_value(), "a configuration with an accepted index URL can be saved");
  const Result<config::Config> read = config::deserialize_config(*text);
  check(read.has_value(), "a saved index URL reads back");
  check(read->toolchain_index == set->toolchain_index, "a saved index URL reads back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::size_t split = bytes.find('\0');
  const std::string_view text = bytes.substr(0, split);
  // "a\0b" splits into "a" and "b", and later NULs stay in the reference. Without a NUL the
  // reference has to be chosen separately, since `npos + 1` wraps to 0 and would give the whole
  // input again.
  const std::string_view reference = split == std::string_view::npos ? "" : bytes.substr(split + 1);

  check_saved_index(text);
  const Result<url::Url> url = url::Url::parse(text);
  if (!url)
    return 0;
  check_reads_back(*url);
  check_file_path(*url);
  const Result<url::Url> joined = url::join(*url, reference);
  if (joined)
    check_reads_back(*joined);
  // A reference that parses by itself is an absolute URL, so nothing of the base may show in the
  // joined result.
  if (const Result<url::Url> absolute = url::Url::parse(reference)) {
    check(joined.has_value(), "an absolute reference resolves against any URL");
    check(*joined == *absolute, "an absolute reference replaces the base whole");
  }
  if (const Result<url::Url> archive = index::archive_url(*url, reference)) {
    check_reads_back(*archive);
    check(archive->query() == url->query(), "an archive URL has the index URL's query");
    // `joined` is tested first because it may hold an error, and reading its fragment needs a
    // value.
    check(joined.has_value() && archive->fragment() == joined->fragment(),
          "an archive URL keeps its fragment");
  }
  return 0;
}
