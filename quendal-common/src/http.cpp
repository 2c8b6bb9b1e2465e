/*
 * Performs one blocking HTTP GET through libcurl and streams the answer to two caller-supplied
 * sinks. `get_streaming` sets up a handle with a `Transfer` as its callback data; libcurl then
 * feeds it header lines, which build the head, and body bytes, which are passed on once the head
 * has been delivered. An error that stops the transfer from inside the body callback is parked in
 * `Transfer::stopped` and outranks libcurl's own result code. `get_text` builds on this with sinks
 * that collect a bounded body. `ensure_global_init` must succeed before `curl()` is used.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <quendal/common/ascii.hpp>
#include <quendal/common/http.hpp>
#include <quendal/common/test_hook.hpp>
#include <quendal/common/utf8.hpp>

#include "curl_library.hpp"

namespace quendal::http {
namespace {

// Five redirects are followed; a sixth makes libcurl end the transfer with an error.
constexpr long max_redirects = 5;
constexpr long connect_timeout_seconds = 30;
// A transfer ends when fewer than `low_speed_limit_bytes` a second arrived over `low_speed_time_seconds`,
// so a server that stalls cannot hold a run (and the store's lock) for ever, while a slow download
// that still moves goes on: there is no read timeout as such.
constexpr long low_speed_limit_bytes = 1;
constexpr long low_speed_time_seconds = 60;
// Applied to the first URL and to redirects alike, so that a server cannot redirect a request to
// another scheme such as `file`.
constexpr const char* allowed_protocols = "http,https";
// Keeps the cap that `configure` puts on the receive buffer within the largest size that libcurl
// supports.
static_assert(max_receive_buffer_size <= CURL_MAX_READ_SIZE);

// libcurl's functions, once `ensure_global_init` has succeeded.
const curl_library::Functions& curl() {
  return *curl_library::libcurl();
}

// Both outcomes are remembered: after a failed load or a failed global initialisation, later calls
// give the error again without a new attempt.
Result<void> ensure_global_init() {
  if (const Result<curl_library::Functions>& loaded = curl_library::libcurl(); !loaded)
    return fail(loaded.error());
  // curl_global_init is not thread-safe itself; a function-local static runs it exactly once.
  static const CURLcode rc = curl().curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK)
    return failf("Failed to initialise libcurl: {}", curl().curl_easy_strerror(rc));
  return {};
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl().curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Blanks are spaces and tabs only, the optional white space that HTTP allows around a header
// value; a text of nothing else becomes empty.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The reason phrase that the HTTP standards give `status`, or the empty text for an unknown one.
std::string_view standard_reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// The text of the URL that a transfer ended at, with a password masked, for error messages.
std::string effective_url_text(CURL* easy, const url::Url& requested) {
  // libcurl owns this string and frees it with the handle, so it is parsed or copied here and
  // never kept as a pointer.
  char* effective = nullptr;
  if (curl().curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr)
    return url::mask_password(requested);
  Result<url::Url> parsed = url::Url::parse(effective);
  return parsed ? url::mask_password(*parsed) : std::string(effective);
}

// A 302 with a `Location` header counts, a 300 without one does not, and a 304 is a final answer
// whatever headers it has.
bool is_followed_redirect(const ResponseHead& head) {
  return head.status >= 300 && head.status < 400 && head.status != 304 && head.header("location");
}

// One GET in progress: collects the head of each response and hands on the final one and its body.
struct Transfer {
  // The three references are borrowed from the arguments of `get_streaming` and the handle from
  // its `Easy`, so a transfer must not outlive that call.
  const url::Url& url;
  const HeadSink& on_head;
  const ChunkSink& on_chunk;
  CURL* easy = nullptr;
  ResponseHead head;
  // The empty line after the current response's headers has arrived.
  bool head_complete = false;
  // Set before the sink runs, so the head is offered at most once even if the sink fails; from
  // then on header lines are dropped as trailers.
  bool head_delivered = false;
  // What a callback stopped the transfer with.
  std::optional<Error> stopped;

  // Called for a status of 400 or more. The standard phrase is preferred, and the server's own
  // wording is used only for a code that the table lacks. A 404 gives "HTTP status client error
  // (404 Not Found) for url (...)"; from 600 up the word before "error" is left out.
  Error status_error() const {
    std::string_view reason = standard_reason(head.status);
    if (reason.empty())
      reason = head.reason;
    const char* kind = head.status < 500 ? "client " : head.status < 600 ? "server " : "";
    return Error(fmt::format("HTTP status {}error ({}{}{}) for url ({})", kind, head.status,
                             reason.empty() ? "" : " ", reason, effective_url_text(easy, url)));
  }

  // Checks the final response's status and hands its head to the caller, once.
  Result<void> deliver_head() {
    head_delivered = true;
    // No three-digit code was found in a status line, so libcurl is asked for the one it parsed.
    if (head.status == 0) {
      long code = 0;
      curl().curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      head.status = static_cast<int>(code);
    }
    // The sink never sees such a head: the caller gets the status error in its place.
    if (head.status >= 400)
      return fail(status_error());
    return on_head(head);
  }

  void take_header_line(std::string_view line) {
    // Without its line end, the blank line that closes the headers becomes empty, which is how it
    // is recognised below.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response: an interim one or a redirect came before.
      head = ResponseHead{};
      head_complete = false;
      // For `HTTP/1.1 404 Not Found` the rest is `404 Not Found`: three digits give 404, and the
      // text after the next space becomes the reason. `HTTP/2 200` leaves the reason empty. A line
      // without three digits leaves the status at 0, which `deliver_head` then fills in.
      const std::size_t code_start = line.find(' ');
      if (code_start == std::string_view::npos)
        return;
      std::string_view rest = line.substr(code_start + 1);
      int status = 0;
      std::size_t digits = 0;
      while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
        status = status * 10 + (rest[digits] - '0');
        ++digits;
      }
      head.status = digits == 3 ? status : 0;
      rest.remove_prefix(digits);
      if (rest.starts_with(' '))
        head.reason = std::string(rest.substr(1));
    } else if (line.empty()) {
      head_complete = true;
    } else if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded continuation of the previous header's value.
      if (!head.headers.empty()) {
        std::string& value = head.headers.back().value;
        // The parts are joined by one space however wide the fold was: `a` followed by a line with
        // a tab and `b` gives `a b`.
        const std::string_view more = trim_blanks(line);
        if (!value.empty() && !more.empty())
          value.push_back(' ');
        value.append(more);
      }
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      head.headers.push_back(Header{std::string(trim_blanks(line.substr(0, colon))),
                                    std::string(trim_blanks(line.substr(colon + 1)))});
    }
  }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    // Lines after the body has started are trailers, not part of the head.
    if (!transfer.head_delivered)
      transfer.take_header_line(std::string_view(data, total));
    // Any other count would make libcurl abort the transfer. A head is thus not refused here but
    // in `deliver_head`.
    return total;
  }

  // The first call delivers the head, so a status of 400 or more stops the transfer before any of
  // its body reaches the sink. `CURL_WRITEFUNC_ERROR` makes libcurl give up; the real reason waits
  // in `stopped`.
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    if (!transfer.head_delivered) {
      if (Result<void> delivered = transfer.deliver_head(); !delivered) {
        transfer.stopped = std::move(delivered).error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    // libcurl may call with no data for an empty body. Zero equals the count given, so it means
    // success, and the sink gets no empty chunk.
    if (total == 0)
      return 0;
    if (Result<void> taken = transfer.on_chunk(std::as_bytes(std::span(data, total))); !taken) {
      transfer.stopped = std::move(taken).error();
      return CURL_WRITEFUNC_ERROR;
    }
    return total;
  }
};

// `curl_easy_setopt` is variadic and converts nothing, so `value` must have exactly the type that
// the option expects: a number has to be a `long`, hence the `1L` and the typed constants.
template <class T>
Result<void> set_option(CURL* easy, CURLoption option, T value) {
  if (const CURLcode rc = curl().curl_easy_setopt(easy, option, value); rc != CURLE_OK)
    return failf("Failed to set up the HTTP request: {}", curl().curl_easy_strerror(rc));
  return {};
}

// libcurl copies string options such as the URL but keeps the bare pointers to `transfer` and
// `error_buffer`, so both must stay in place while the transfer runs. The first option that is
// refused ends the set-up.
Result<void> configure(CURL* easy, const url::Url& url, const Options& options, Transfer& transfer,
                       char* error_buffer) {
  QTRY(set_option(easy, CURLOPT_URL, url.text().c_str()));
  QTRY(set_option(easy, CURLOPT_ERRORBUFFER, error_buffer));
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  QTRY(set_option(easy, CURLOPT_NOSIGNAL, 1L));
  QTRY(set_option(easy, CURLOPT_PROTOCOLS_STR, allowed_protocols));
  QTRY(set_option(easy, CURLOPT_REDIR_PROTOCOLS_STR, allowed_protocols));
  QTRY(set_option(easy, CURLOPT_FOLLOWLOCATION, 1L));
  QTRY(set_option(easy, CURLOPT_MAXREDIRS, max_redirects));
  QTRY(set_option(easy, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds));
  QTRY(set_option(easy, CURLOPT_LOW_SPEED_LIMIT, low_speed_limit_bytes));
  QTRY(set_option(easy, CURLOPT_LOW_SPEED_TIME,
                  test_hook::setting("QUENDAL_TEST_LOW_SPEED_TIME").value_or(low_speed_time_seconds)));
  // An empty proxy turns proxies off, including those named by environment variables.
  QTRY(set_option(easy, CURLOPT_PROXY, ""));
  // This both sends the request header and makes libcurl decompress, so the sinks receive decoded
  // bytes. Without it the body arrives as the server sent it.
  if (options.accept_encoding == AcceptEncoding::Gzip)
    QTRY(set_option(easy, CURLOPT_ACCEPT_ENCODING, "gzip"));
  // Zero leaves libcurl's default size; a larger wish than the maximum is cut down to it.
  if (options.receive_buffer_size != 0)
    QTRY(set_option(easy, CURLOPT_BUFFERSIZE,
                    static_cast<long>(std::min(options.receive_buffer_size, max_receive_buffer_size))));
  // A variable that is set but empty counts as unset.
  if (const char* cert_file = std::getenv("SSL_CERT_FILE"); cert_file != nullptr && *cert_file != '\0') {
    // The named file replaces the system's roots, so the built-in directory goes too.
    QTRY(set_option(easy, CURLOPT_CAINFO, cert_file));
    QTRY(set_option(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr)));
  }
  QTRY(set_option(easy, CURLOPT_HEADERFUNCTION, &Transfer::header_callback));
  QTRY(set_option(easy, CURLOPT_HEADERDATA, static_cast<void*>(&transfer)));
  QTRY(set_option(easy, CURLOPT_WRITEFUNCTION, &Transfer::write_callback));
  QTRY(set_option(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer)));
  return {};
}

}  // namespace

// Names are compared without regard to case and the first match wins. The view points into this
// head, so it must not outlive it.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (ascii::equal_ignoring_case(h.name, name))
      return std::string_view(h.value);
  }
  return std::nullopt;
}

// `on_head` runs at most once and before any `on_chunk`. A chunk lies in libcurl's buffer and is
// valid only during the call, so a sink must copy what it keeps. Success means that the head was
// delivered and the whole body was accepted.
Result<void> get_streaming(const url::Url& url, const Options& options, const HeadSink& on_head,
                           const ChunkSink& on_chunk) {
  QTRY(ensure_global_init());
  const Easy easy(curl().curl_easy_init());
  if (!easy)
    return fail("Failed to set up the HTTP request: curl_easy_init failed");
  Transfer transfer{
      .url = url, .on_head = on_head, .on_chunk = on_chunk, .easy = easy.get(), .head = {}, .stopped = {}};
  // Starts out empty, so that a failure for which libcurl writes no detail can be told apart and
  // gets the generic text for its code.
  char error_buffer[CURL_ERROR_SIZE] = {};
  QTRY(configure(easy.get(), url, options, transfer, error_buffer));

  const CURLcode rc = curl().curl_easy_perform(easy.get());
  // Looked at before `rc`, because a transfer stopped by a callback also fails in libcurl, with a
  // write error that would hide the cause.
  if (transfer.stopped)
    return fail(std::move(*transfer.stopped));
  if (rc != CURLE_OK) {
    const std::string_view detail = error_buffer[0] != '\0' ? error_buffer : curl().curl_easy_strerror(rc);
    // A partial file means that the connection closed before the announced length had arrived, so
    // callers can recognise a cut-off body by its kind.
    const Error cause(std::string(detail),
                      rc == CURLE_PARTIAL_FILE ? ErrorKind::UnexpectedEof : ErrorKind::Other);
    // A failure after the final head arrived belongs to the body: the caller sees the head first.
    if (!transfer.head_delivered && transfer.head_complete && !is_followed_redirect(transfer.head))
      QTRY(transfer.deliver_head());
    // Tells a body that broke off from a request that got no usable answer. A refused head has
    // already returned its own error.
    if (transfer.head_delivered)
      return fail(cause.context(
          fmt::format("error reading the response body from url ({})", effective_url_text(easy.get(), url))));
    return fail(cause.context(
        fmt::format("error sending request for url ({})", effective_url_text(easy.get(), url))));
  }
  // A response without a body may never reach `write_callback`, so its head is delivered and its
  // status checked here.
  if (!transfer.head_delivered)
    QTRY(transfer.deliver_head());
  return {};
}

// Failures come at two levels: without an accepted head the whole call fails, while a body that
// breaks off or is too long gives a response whose `body` holds the error, so the head is not
// lost.
Result<TextResponse> get_text(const url::Url& url, const Options& options) {
  std::optional<ResponseHead> head;
  std::string body;
  Result<void> done = get_streaming(
      url, options,
      [&](const ResponseHead& received) -> Result<void> {
        // Copied, because the head belongs to the `Transfer`, which ends with `get_streaming`.
        head = received;
        return {};
      },
      [&](std::span<const std::byte> chunk) -> Result<void> {
        // `body` never exceeds the maximum, so the subtraction cannot wrap, whereas a sum of the
        // sizes could overflow. With 10 bytes left, a chunk of 11 is refused whole.
        if (chunk.size() > max_text_body - body.size())
          return failf("response body is longer than {} bytes", max_text_body);
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      });
  if (!head)
    return done ? fail("HTTP transfer ended without a response") : fail(std::move(done).error());
  if (!done)
    return TextResponse{.head = std::move(*head), .body = fail(std::move(done).error())};
  // Converted only once complete, so that a character split between two chunks is not taken for
  // invalid UTF-8.
  return TextResponse{.head = std::move(*head), .body = utf8::to_lossy(body)};
}

}  // namespace quendal::http
