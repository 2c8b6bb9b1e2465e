#include <memory>
#include <quendal/common/ascii.hpp>
#include <quendal/common/url.hpp>
#include <quendal/common/utf8.hpp>

#include "curl_library.hpp"

namespace quendal::url {
namespace {

// libcurl's functions, once `new_handle` has loaded them: every other use of them has a handle in hand.
const curl_library::Functions& curl() {
  return *curl_library::libcurl();
}

struct HandleDeleter {
  void operator()(CURLU* handle) const { curl().curl_url_cleanup(handle); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

struct CurlFree {
  void operator()(char* text) const { curl().curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

std::string describe(CURLUcode code) {
  switch (code) {
    case CURLUE_MALFORMED_INPUT:
      return "malformed URL";
    case CURLUE_BAD_PORT_NUMBER:
      return "invalid port number (not a decimal number between 0 and 65535)";
    case CURLUE_UNSUPPORTED_SCHEME:
      return "unsupported URL scheme";
    case CURLUE_URLDECODE:
      return "invalid percent-encoding";
    case CURLUE_OUT_OF_MEMORY:
      return "out of memory while parsing a URL";
    case CURLUE_USER_NOT_ALLOWED:
      return "user name not allowed in this URL";
    case CURLUE_NO_SCHEME:
    case CURLUE_BAD_SCHEME:
      return "invalid URL scheme";
    case CURLUE_NO_HOST:
      return "empty host";
    case CURLUE_BAD_FILE_URL:
      return "invalid file URL (only an empty host or localhost is supported)";
    case CURLUE_BAD_FRAGMENT:
      return "invalid fragment";
    case CURLUE_BAD_HOSTNAME:
      return "invalid host name";
    case CURLUE_BAD_IPV6:
      return "invalid IPv6 address";
    case CURLUE_BAD_LOGIN:
      return "invalid user name or password part";
    case CURLUE_BAD_PASSWORD:
      return "invalid password";
    case CURLUE_BAD_PATH:
      return "invalid path";
    case CURLUE_BAD_QUERY:
      return "invalid query";
    case CURLUE_BAD_SLASHES:
      return "unsupported number of slashes after the scheme (\"//\" expected)";
    case CURLUE_BAD_USER:
      return "invalid user name";
    case CURLUE_LACKS_IDN:
      return "international domain names are not supported by this build";
    default:
      return fmt::format("URL error: {}", curl().curl_url_strerror(code));
  }
}

std::unexpected<Error> url_error(CURLUcode code) {
  return fail(describe(code), ErrorKind::InvalidInput);
}

// The length of the scheme at the start of `text` when a "scheme:" prefix is there, else 0.
std::size_t scheme_length(std::string_view text) {
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !is_alpha(text.front()))
    return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':')
      return i;
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return 0;
  }
  return 0;
}

// `text` without leading and trailing C0 controls and blanks, and without any tab or line break, as
// browsers read typed URLs.
std::string clean_input(std::string_view text) {
  const auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_trimmed(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_trimmed(text.back()))
    text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r')
      out.push_back(c);
  }
  return out;
}

void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

enum class Section { Path, Query, Fragment };

bool needs_encoding(unsigned char c, Section section) {
  if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>')
    return true;
  if (section == Section::Path)
    return c == '`' || c == '{' || c == '}';
  if (section == Section::Fragment)
    return c == '`';
  return false;
}

// `text`, the whole query or fragment of a URL, with what it cannot hold percent-encoded; a "#" inside
// a query is encoded too, so that it stays part of the query.
std::string encode_part(std::string_view text, Section section) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (needs_encoding(byte, section) || (ch == '#' && section == Section::Query))
      append_percent_encoded(out, byte);
    else
      out.push_back(ch);
  }
  return out;
}

// `text` with the bytes that libcurl refuses or keeps raw (blanks, controls, non-ASCII, a few
// punctuation characters) percent-encoded in its path, query and fragment, and with non-ASCII bytes
// percent-encoded in its user part, which libcurl would otherwise write back raw, valid UTF-8 or not.
// The scheme and the host are left for the parser to judge.
std::string encode_invalid(std::string_view text) {
  std::size_t pos = 0;
  if (const std::size_t scheme = scheme_length(text); scheme > 0)
    pos = scheme + 1;
  std::string out(text.substr(0, pos));
  if (text.substr(pos, 2) == "//") {
    const std::size_t start = pos + 2;
    pos = text.find_first_of("/?#", start);
    const std::string_view authority = text.substr(start, pos == std::string_view::npos ? pos : pos - start);
    // libcurl takes the user part up to the first "@".
    const std::size_t at = authority.find('@');
    out += "//";
    for (std::size_t i = 0; i < authority.size(); ++i) {
      const auto byte = static_cast<unsigned char>(authority[i]);
      if (at != std::string_view::npos && i < at && byte >= 0x7F)
        append_percent_encoded(out, byte);
      else
        out.push_back(authority[i]);
    }
    if (pos == std::string_view::npos)
      return out;
  }
  Section section = Section::Path;
  for (const char ch : text.substr(pos)) {
    if (ch == '?' && section == Section::Path)
      section = Section::Query;
    else if (ch == '#' && section != Section::Fragment)
      section = Section::Fragment;
    const auto byte = static_cast<unsigned char>(ch);
    if (needs_encoding(byte, section))
      append_percent_encoded(out, byte);
    else
      out.push_back(ch);
  }
  return out;
}

Result<Handle> new_handle() {
  if (const Result<curl_library::Functions>& loaded = curl_library::libcurl(); !loaded)
    return fail(loaded.error());
  Handle handle(curl().curl_url());
  if (!handle)
    return url_error(CURLUE_OUT_OF_MEMORY);
  return handle;
}

// Part `part` of `handle`, absent when the URL has none.
Result<std::optional<std::string>> get_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  const CURLUcode rc = curl().curl_url_get(handle, part, &raw, flags);
  const CurlText text(raw);
  switch (rc) {
    case CURLUE_OK:
      return std::optional<std::string>(text ? std::string(text.get()) : std::string());
    case CURLUE_NO_HOST:
    case CURLUE_NO_PORT:
    case CURLUE_NO_QUERY:
    case CURLUE_NO_FRAGMENT:
    case CURLUE_NO_USER:
    case CURLUE_NO_PASSWORD:
      return std::optional<std::string>();
    default:
      return url_error(rc);
  }
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty())
    return std::nullopt;
  return text;
}

// Hands the URL `text` to libcurl's parser in `handle`; gives the parser's code.
CURLUcode set_url(CURLU* handle, std::string_view text) {
  const std::string owned(text);
  // libcurl would read the text only up to a NUL byte, which the authority may still hold.
  if (owned.find('\0') != std::string::npos)
    return CURLUE_MALFORMED_INPUT;
  return curl().curl_url_set(handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
}

Result<Handle> handle_of(std::string_view text) {
  Handle handle = QTRY(new_handle());
  if (const CURLUcode rc = set_url(handle.get(), text))
    return url_error(rc);
  return handle;
}

// `text` with every "%XY" of two hexadecimal digits replaced by its byte; other "%" stay as they are.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = ascii::hex_digit_value(text[i + 1]);
      const int low = ascii::hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>((high << 4) | low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Schemes whose URLs always have a host, or for `file` a local path. libcurl reads an authority
// after their colon whatever the number of slashes, as browsers do.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ftp" || scheme == "ws" ||
         scheme == "wss";
}

// Whether `rest`, the text after "scheme:", starts with a non-empty authority. libcurl reads the first
// path segment of "x:/p" or "x:///p" as a host, which turns the URL into another one; URLs of other
// schemes than the special ones without an authority are kept as written instead.
bool has_authority(std::string_view rest) {
  return rest.size() > 2 && rest.starts_with("//") &&
         std::string_view("/?#").find(rest[2]) == std::string_view::npos;
}

// Whether `host` can stand in a URL text that is read back: libcurl percent-decodes a host and keeps
// raw bytes of it that it would refuse on the next reading (a DEL) or that are no UTF-8 at all.
bool is_writable_host(std::string_view host) {
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F)
      return false;
  }
  return utf8::is_valid(host);
}

// Whether `segment` is a letter followed by a colon, which libcurl reads as a drive letter when it
// starts the path of a `file` URL.
bool is_drive_letter(std::string_view segment) {
  return segment.size() == 2 && segment[1] == ':' &&
         ((segment[0] >= 'a' && segment[0] <= 'z') || (segment[0] >= 'A' && segment[0] <= 'Z'));
}

// Whether `host` (in lower case) names this machine, as libcurl takes it in a `file` URL.
bool is_local_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1";
}

// The authority of `rest`, the text after "file:", when it begins with "//"; else the empty text.
std::string_view file_authority(std::string_view rest) {
  if (!rest.starts_with("//"))
    return {};
  rest.remove_prefix(2);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// Whether the authority of a `file` URL holds more than a host: a user part, or a port (a colon
// outside the brackets of an IPv6 address), which RFC 8089 does not allow there.
bool has_user_or_port(std::string_view authority) {
  const std::size_t bracket = authority.rfind(']');
  return authority.find('@') != std::string_view::npos ||
         authority.find(':', bracket == std::string_view::npos ? 0 : bracket) != std::string_view::npos;
}

}  // namespace

struct UrlAccess {
  // The `Url` of what `handle` holds, not yet checked to read back as itself; lower-cases the host
  // inside `handle` on the way.
  static Result<Url> read_handle(CURLU* handle) {
    Url url;
    url.scheme_ = QTRY(get_part(handle, CURLUPART_SCHEME)).value_or("");
    for (char& c : url.scheme_)
      c = ascii::to_lower(c);

    if (std::optional<std::string> host = QTRY(get_part(handle, CURLUPART_HOST))) {
      if (!is_writable_host(*host))
        return url_error(CURLUE_BAD_HOSTNAME);
      std::string lower = *host;
      for (char& c : lower)
        c = ascii::to_lower(c);
      if (lower != *host) {
        if (const CURLUcode rc = curl().curl_url_set(handle, CURLUPART_HOST, lower.c_str(), 0))
          return url_error(rc);
      }
      url.host_ = std::move(lower);
    }

    url.path_ = QTRY(get_part(handle, CURLUPART_PATH)).value_or("");
    // libcurl keeps "file:name" with a relative path, which it then writes in a form that reads back
    // as a host; such a URL names no file anyway.
    if (url.scheme_ == "file" && !url.path_.starts_with('/'))
      return fail("invalid file URL (the path is not absolute)", ErrorKind::InvalidInput);

    if (const std::optional<std::string> port =
            QTRY(get_part(handle, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))) {
      unsigned value = 0;
      for (const char c : *port)
        value = value * 10 + static_cast<unsigned>(c - '0');
      url.port_ = static_cast<std::uint16_t>(value);
    }
    url.query_ = non_empty(QTRY(get_part(handle, CURLUPART_QUERY)));
    url.fragment_ = non_empty(QTRY(get_part(handle, CURLUPART_FRAGMENT)));
    if (url.scheme_ == "file")
      url.text_ = file_text(url);
    else
      url.text_ = QTRY(get_part(handle, CURLUPART_URL, CURLU_NO_DEFAULT_PORT)).value_or("");
    return url;
  }

  // The text of the `file` URL `url`, built from its parts: libcurl leaves the query out of the text of
  // a `file` URL, which would then name another URL than its parts do.
  static std::string file_text(const Url& url) {
    std::string text = "file://" + url.host_.value_or("") + url.path_;
    if (url.query_)
      text += "?" + *url.query_;
    if (url.fragment_)
      text += "#" + *url.fragment_;
    return text;
  }

  // The `file` URL that `http_handle` holds as "http://{host}{path}...". libcurl takes no host in a
  // `file` URL but this machine's, so the authority of one that names another machine is read as that
  // of an http URL, with the same checks and normalisation. This machine's host gives a local URL.
  static Result<Url> remote_file(CURLU* http_handle) {
    Url url = QTRY(read_handle(http_handle));
    url.scheme_ = "file";
    url.port_.reset();
    if (url.host_ && is_local_host(*url.host_))
      url.host_.reset();
    url.text_ = file_text(url);
    return url;
  }

  // The `file` URL "file:" `rest` that libcurl refused with `refused` because its authority is neither
  // empty nor this machine: a URL of a file on another machine, which has no local path but is a URL
  // all the same. An authority of a drive letter stays refused, and so does one with a user part or a
  // port, which a `file` URL cannot have.
  static Result<Url> parse_remote_file(std::string_view rest, CURLUcode refused) {
    const std::string_view authority = file_authority(rest);
    const bool drive = authority.size() == 2 && (authority[1] == ':' || authority[1] == '|') &&
                       is_drive_letter(std::string({authority[0], ':'}));
    if (authority.empty() || drive)
      return url_error(refused);
    if (has_user_or_port(authority))
      return fail("invalid file URL (only a host name may stand before its path)", ErrorKind::InvalidInput);
    const Handle handle = QTRY(handle_of("http:" + std::string(rest)));
    return remote_file(handle.get());
  }

  // The URL `scheme` ":" `rest` that libcurl cannot hold: kept as written, without a host; its path
  // runs up to the first "?" or "#".
  static Url opaque(std::string scheme, std::string_view rest) {
    Url url;
    url.opaque_ = true;
    url.text_ = scheme + ":" + std::string(rest);
    url.scheme_ = std::move(scheme);
    const std::size_t path_end = rest.find_first_of("?#");
    url.path_ = rest.substr(0, path_end);
    const std::size_t hash = rest.find('#');
    if (path_end != std::string_view::npos && rest[path_end] == '?')
      url.query_ = non_empty(std::string(
          rest.substr(path_end + 1, hash == std::string_view::npos ? hash : hash - path_end - 1)));
    if (hash != std::string_view::npos)
      url.fragment_ = non_empty(std::string(rest.substr(hash + 1)));
    return url;
  }

  // One reading of `text`, without the check that the result reads back as itself.
  static Result<Url> parse_once(std::string_view text) {
    const std::string encoded = encode_invalid(clean_input(text));
    const std::size_t scheme_end = scheme_length(encoded);
    if (scheme_end == 0)
      return fail("relative URL without a base", ErrorKind::InvalidInput);
    std::string scheme = encoded.substr(0, scheme_end);
    for (char& c : scheme)
      c = ascii::to_lower(c);
    const std::string_view rest = std::string_view(encoded).substr(scheme_end + 1);
    if (!is_special(scheme) && !has_authority(rest))
      return opaque(std::move(scheme), rest);
    const Handle handle = QTRY(new_handle());
    if (const CURLUcode rc = set_url(handle.get(), encoded)) {
      if (rc == CURLUE_BAD_FILE_URL && scheme == "file")
        return parse_remote_file(rest, rc);
      return url_error(rc);
    }
    return read_handle(handle.get());
  }

  // `url` when its text reads back as the same URL. libcurl writes some URLs that it does not read
  // back, or reads back as others: dot segments removed before what then reads as a drive letter, a
  // host that reads as another IPv4 address once decoded. Such a URL could be used once but not
  // saved, so it is refused.
  static Result<Url> checked(Url url) {
    // libcurl keeps the raw bytes of some parts, an IPv6 zone id among them; a text that is no UTF-8
    // could be neither saved nor shown as it is.
    if (!utf8::is_valid(url.text_))
      return fail("URL is not valid UTF-8 in its normalised form", ErrorKind::InvalidInput);
    Result<Url> again = parse_once(url.text_);
    if (!again)
      return again;
    if (again->text_ != url.text_ || again->scheme_ != url.scheme_ || again->host_ != url.host_ ||
        again->port_ != url.port_ || again->path_ != url.path_ || again->query_ != url.query_ ||
        again->fragment_ != url.fragment_ || again->opaque_ != url.opaque_)
      return fail("URL does not read back as itself in its normalised form", ErrorKind::InvalidInput);
    return url;
  }

  static Result<Url> from_handle(CURLU* handle) { return checked(QTRY(read_handle(handle))); }

  // `reference` resolved against `base`, a `file` URL of another machine, in its http form.
  static Result<Url> join_remote_file(const Url& base, const std::string& encoded_reference) {
    const Handle handle = QTRY(handle_of("http:" + base.text_.substr(std::string_view("file:").size())));
    if (const CURLUcode rc = set_url(handle.get(), encoded_reference))
      return url_error(rc);
    return checked(QTRY(remote_file(handle.get())));
  }

  static bool is_opaque(const Url& url) { return url.opaque_; }
};

Result<Url> Url::parse(std::string_view text) {
  return UrlAccess::checked(QTRY(UrlAccess::parse_once(text)));
}

namespace {

// `url` with the encoded `query` and `fragment` in place of its own, rebuilt as text and parsed again:
// set as parts, libcurl writes their escapes in lower case, and a signed query would not reach its
// server as signed. A normalised text has its first "?" or "#" where its query or fragment begins.
Result<Url> with_parts(const Url& url, const std::optional<std::string>& query,
                       const std::optional<std::string>& fragment) {
  const std::string& text = url.text();
  std::string rebuilt = text.substr(0, text.find_first_of("?#"));
  if (query)
    rebuilt += "?" + *query;
  if (fragment)
    rebuilt += "#" + *fragment;
  return Url::parse(rebuilt);
}

}  // namespace

Result<Url> join(const Url& base, std::string_view reference) {
  const std::string cleaned = clean_input(reference);
  // A reference with a scheme stands alone, which keeps one without an authority as written.
  if (scheme_length(cleaned) > 0)
    return Url::parse(cleaned);
  if (UrlAccess::is_opaque(base))
    return failf("relative reference {} cannot be resolved against a URL without a hierarchical path",
                 cleaned);
  // libcurl resolves an empty reference and a bare fragment to the base's directory; both mean the
  // base document itself.
  if (cleaned.empty())
    return with_parts(base, base.query(), std::nullopt);
  if (cleaned.starts_with('#'))
    return with_parts(base, base.query(), encode_part(cleaned.substr(1), Section::Fragment));
  const std::string encoded = encode_invalid(cleaned);
  // A reference with an authority takes only the scheme of the base; libcurl would refuse the host of
  // another machine in a `file` URL.
  if (base.scheme() == "file" && encoded.starts_with("//"))
    return Url::parse("file:" + encoded);
  if (base.scheme() == "file" && base.host())
    return UrlAccess::join_remote_file(base, encoded);
  const Handle handle = QTRY(handle_of(base.text()));
  if (const CURLUcode rc = set_url(handle.get(), encoded))
    return url_error(rc);
  return UrlAccess::from_handle(handle.get());
}

Result<Url> with_query(const Url& url, std::optional<std::string_view> query) {
  return with_parts(url,
                    query ? std::optional<std::string>(encode_part(*query, Section::Query)) : std::nullopt,
                    url.fragment());
}

Result<std::filesystem::path> to_file_path(const Url& url) {
  if (url.scheme() != "file")
    return failf("not a file URL: {}", mask_password(url));
  if (const std::optional<std::string>& host = url.host(); host && !host->empty() && *host != "localhost")
    return failf("file URL with the host {} has no local path form", *host);
  const std::string path = percent_decode(url.path());
  if (!path.starts_with('/'))
    return fail("file URL without an absolute path has no local path form");
  if (path.find('\0') != std::string::npos)
    return fail("file URL whose path holds a NUL byte has no local path form");
  return std::filesystem::path(path);
}

Result<Url> from_file_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (!native.starts_with('/'))
    return failf("path is not absolute: {}", native);
  const auto keep = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::string text = "file://";
  std::size_t segment_start = 0;
  for (std::size_t i = 0; i <= native.size(); ++i) {
    if (i < native.size() && native[i] != '/')
      continue;
    const std::string_view segment = std::string_view(native).substr(segment_start, i - segment_start);
    // "." and ".." are encoded so that the parser keeps them as names instead of resolving them.
    if (segment == "." || segment == "..") {
      for (std::size_t k = 0; k < segment.size(); ++k)
        text += "%2E";
    } else if (segment_start == 1 && is_drive_letter(segment)) {
      // libcurl refuses a first segment such as "c:" as a drive letter; an encoded colon is a name.
      text.push_back(segment[0]);
      text += "%3A";
    } else {
      for (const char c : segment) {
        if (keep(static_cast<unsigned char>(c)))
          text.push_back(c);
        else
          append_percent_encoded(text, static_cast<unsigned char>(c));
      }
    }
    if (i < native.size())
      text.push_back('/');
    segment_start = i + 1;
  }
  const Handle handle = QTRY(handle_of(text));
  return UrlAccess::from_handle(handle.get());
}

std::string mask_password(const Url& url) {
  // A URL without an authority has no user part.
  if (UrlAccess::is_opaque(url))
    return url.text();
  Result<Handle> handle = handle_of(url.text());
  if (!handle)
    return url.text();
  const Result<std::optional<std::string>> password = get_part(handle->get(), CURLUPART_PASSWORD);
  if (!password || !*password)
    return url.text();
  if (curl().curl_url_set(handle->get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK)
    return url.text();
  Result<std::optional<std::string>> masked = get_part(handle->get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!masked)
    return url.text();
  return std::move(*masked).value_or(url.text());
}

}  // namespace quendal::url
