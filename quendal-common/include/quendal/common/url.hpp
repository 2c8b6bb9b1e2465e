// Absolute URLs: parsing into a normalised form, resolving references, and converting `file` URLs to
// and from local paths. Built on libcurl's URL parser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::url {

// A parsed absolute URL. Its text is normalised: scheme and host in lower case, a default port
// dropped, "/" for an empty path, dot segments removed, bytes that a URL cannot hold percent-encoded.
// A URL of a scheme other than http, https, file, ftp, ws and wss that has no "//" authority (such as
// mailto:x or urn:x) is opaque: the scheme in lower case, then the rest as written, with only the
// bytes that a URL cannot hold percent-encoded; it has no host. The text always reads back as the
// same URL, part for part, and is valid UTF-8. Two URLs are equal when their normalised texts are.
class Url {
 public:
  // Parses the absolute URL `text`; leading and trailing blanks and control characters and every tab
  // and line break are ignored. A text without a scheme fails with "relative URL without a base"; a
  // URL whose normalised text would not read back as itself is refused.
  static Result<Url> parse(std::string_view text);

  // The normalised serialisation.
  const std::string& text() const { return text_; }
  // The scheme in lower case, e.g. "https" or "file".
  const std::string& scheme() const { return scheme_; }
  // The host in lower case (IPv6 addresses in brackets); absent for an opaque URL and for a `file` URL
  // of this machine (no host, "localhost" or "127.0.0.1"). A `file` URL with another host is a URL
  // all the same, with no local path form.
  const std::optional<std::string>& host() const { return host_; }
  // The port when one other than the scheme's default is given.
  std::optional<std::uint16_t> port() const { return port_; }
  // The path, still percent-encoded; at least "/" for URLs with a host. For an opaque URL, the text
  // after the scheme's colon up to the first "?" or "#".
  const std::string& path() const { return path_; }
  // The query without its "?", still percent-encoded; absent when there is none or it is empty.
  const std::optional<std::string>& query() const { return query_; }
  // The fragment without its "#"; absent when there is none or it is empty.
  const std::optional<std::string>& fragment() const { return fragment_; }

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  Url() = default;
  friend struct UrlAccess;

  std::string text_;
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_ = false;
};

// Resolves the relative reference `reference` against `base`: a plain file name replaces the last path
// segment, and the reference's own query and fragment (if any) are kept; an absolute reference
// replaces `base` whole. A relative reference against an opaque `base` is an error.
Result<Url> join(const Url& base, std::string_view reference);

// `url` with its query replaced by `query`, or removed when `query` is absent.
Result<Url> with_query(const Url& url, std::optional<std::string_view> query);

// The local path of the `file` URL `url`, percent-decoded; an error for another scheme or for a URL
// that has no local path form.
Result<std::filesystem::path> to_file_path(const Url& url);

// The `file` URL of the absolute path `path`, percent-encoding what a URL cannot hold; an error for a
// relative path.
Result<Url> from_file_path(const std::filesystem::path& path);

// The text of `url` with the password of its user part, if any, replaced by "***", for logging.
std::string mask_password(const Url& url);

}  // namespace quendal::url
