// A blocking HTTP(S) client: one GET per call, the body as text or streamed to the caller. Built on
// libcurl's easy interface.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/url.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::http {

// Every request: at most 5 redirects, a 30-second connect timeout and no read timeout, but an end to a
// transfer during which fewer than 1 byte a second arrived over 60 seconds ("Operation too slow. ..."
// under the request's or the body's error, which name the URL), no proxy (proxy environment variables
// are ignored), HTTP and HTTPS only (also for redirects), TLS checked against the system's roots or,
// when `SSL_CERT_FILE` is set and not empty, against that PEM file alone. A test build takes the 60
// seconds from QUENDAL_TEST_LOW_SPEED_TIME when it is set.

// Whether the request offers a content coding of its own.
enum class AcceptEncoding {
  // Sends "Accept-Encoding: gzip" and hands on the decoded body.
  Gzip,
  // Sends no Accept-Encoding, so the body's bytes are handed on exactly as they came.
  None,
};

struct Options {
  AcceptEncoding accept_encoding = AcceptEncoding::Gzip;
  // The largest piece of the body handed to the caller at once (libcurl's receive buffer), at most
  // `max_receive_buffer_size`; 0 keeps libcurl's default of 16 KiB. Large bodies stream faster with
  // large pieces.
  std::size_t receive_buffer_size = 0;
};

inline constexpr std::size_t max_receive_buffer_size = std::size_t{10} * 1024 * 1024;

// The largest body that `get_text` reads: 10 MiB.
inline constexpr std::size_t max_text_body = std::size_t{10} * 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

// The status line and headers of the final response (after redirects).
struct ResponseHead {
  int status = 0;
  // The reason phrase as the server sent it (empty for HTTP/2, which has none).
  std::string reason;
  // In the order received, values without surrounding blanks.
  std::vector<Header> headers;

  // The value of the first header named `name`, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A response whose body was read as text.
struct TextResponse {
  ResponseHead head;
  // The body as UTF-8 (invalid sequences replaced by U+FFFD), or the error that ended reading it: a
  // transfer failure, a body shorter than announced, or one longer than `max_text_body`.
  Result<std::string> body;
};

// GETs `url` and reads the whole body as text. The error is the request's: a transfer failure before
// the response head arrived, or a status of 400 and above ("HTTP status client error (404 Not Found)
// for url (...)"); a failure while reading the body is in `TextResponse::body`.
Result<TextResponse> get_text(const url::Url& url, const Options& options = {});

using HeadSink = std::function<Result<void>(const ResponseHead& head)>;
using ChunkSink = std::function<Result<void>(std::span<const std::byte> chunk)>;

// GETs `url` and streams the body: `on_head` runs once with the final response's head before the first
// body byte (not at all for a status of 400 and above, which is an error), then `on_chunk` with each
// piece of the body. An error of either callback ends the transfer and is returned unchanged. An error
// before `on_head` ran is the request's (see `get_text`); after it, one of the body's transfer.
Result<void> get_streaming(const url::Url& url, const Options& options, const HeadSink& on_head,
                           const ChunkSink& on_chunk);

}  // namespace quendal::http
