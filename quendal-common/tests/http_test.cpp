#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <quendal/common/http.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/script_server.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <string>
#include <vector>

namespace quendal {
namespace {

using testing::ScopedEnv;
using testing::ScriptServer;

const std::string server_script = std::string(QUENDAL_TEST_DATA_DIR) + "/http_test_server.py";

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string bytes_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const std::string gzip_text = [] {
  std::string text;
  for (int i = 0; i < 50; ++i)
    text += "decoded gzip body\n";
  return text;
}();

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ScriptServer>(server_script, std::vector<std::string>{"--port", "0"});
    ASSERT_GT(server_->port(), 0) << "the test server did not start";
  }
  static void TearDownTestSuite() { server_.reset(); }

  static std::string base() { return server_->base(); }
  static url::Url at(const std::string& path) { return *url::Url::parse(base() + path); }

  static std::unique_ptr<ScriptServer> server_;
};

std::unique_ptr<ScriptServer> HttpTest::server_;

struct TextCase {
  const char* path;
  int status;
  const char* reason;
  std::string body;
};

TEST_F(HttpTest, ReadsBodiesAsText) {
  const TextCase cases[] = {
      {"/ok", 200, "OK", "hello world"},
      {"/no-length", 200, "OK", "streamed until the connection closed"},
      {"/chunked", 200, "OK", "chunk one,chunk two,chunk three"},
      {"/gzip", 200, "OK", gzip_text},
      {"/reason", 203, "Custom Reason Phrase", "non-authoritative"},
      {"/redirect/1", 200, "OK", "arrived"},
      {"/redirect/5", 200, "OK", "arrived"},
      {"/big/0", 200, "OK", ""},
      {"/echo-path?sig=a%20b&x=1", 200, "OK", "/echo-path?sig=a%20b&x=1"},
      {"/invalid-utf8", 200, "OK", "ok \xEF\xBF\xBD \xEF\xBF\xBD( \xEF\xBF\xBD end \xE2\x82\xAC"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<http::TextResponse> response = http::get_text(at(c.path));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->head.status, c.status);
    EXPECT_EQ(response->head.reason, c.reason);
    ASSERT_TRUE(response->body) << response->body.error().message();
    EXPECT_EQ(*response->body, c.body);
  }
}

TEST_F(HttpTest, StatusesFromFourHundredAreErrorsOfTheRequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"/status/404", "HTTP status client error (404 Not Found) for url ({}/status/404)"},
      {"/status/418", "HTTP status client error (418 I'm a teapot) for url ({}/status/418)"},
      {"/status/500", "HTTP status server error (500 Internal Server Error) for url ({}/status/500)"},
      {"/status/599", "HTTP status server error (599) for url ({}/status/599)"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    const Result<http::TextResponse> response = http::get_text(at(path));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), fmt::format(fmt::runtime(message), base()));
    EXPECT_EQ(response.error().cause(), nullptr);

    bool head_seen = false;
    const Result<void> streamed = http::get_streaming(
        at(path), {},
        [&](const http::ResponseHead&) -> Result<void> {
          head_seen = true;
          return {};
        },
        [](std::span<const std::byte>) -> Result<void> { return {}; });
    ASSERT_FALSE(streamed);
    EXPECT_FALSE(head_seen);
    EXPECT_EQ(streamed.error().message(), fmt::format(fmt::runtime(message), base()));
  }
}

TEST_F(HttpTest, FollowsAtMostFiveRedirects) {
  const Result<http::TextResponse> response = http::get_text(at("/redirect/6"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().chain(),
            (std::vector<std::string>{"error sending request for url (" + base() + "/redirect/1)",
                                      "Maximum (5) redirects followed"}));
}

TEST_F(HttpTest, RefusesProtocolsOtherThanHttp) {
  const std::vector<std::string> refused = {"error sending request for url (file:///etc/hostname)",
                                            "Protocol \"file\" not supported or disabled in libcurl"};
  const Result<http::TextResponse> direct = http::get_text(*url::Url::parse("file:///etc/hostname"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().chain(), refused);

  // The message names the address that was refused, here the redirect's target.
  const Result<http::TextResponse> redirected = http::get_text(at("/redirect-to-file"));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().chain(), refused);
}

TEST_F(HttpTest, ABodyShorterThanAnnouncedIsABodyError) {
  const Result<http::TextResponse> response = http::get_text(at("/truncated"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->head.header("content-length"), "100");
  ASSERT_FALSE(response->body);
  EXPECT_EQ(response->body.error().chain(),
            (std::vector<std::string>{"error reading the response body from url (" + base() + "/truncated)",
                                      "transfer closed with 90 bytes remaining to read"}));

  std::string received;
  bool head_seen = false;
  const Result<void> streamed = http::get_streaming(
      at("/truncated"), {},
      [&](const http::ResponseHead&) -> Result<void> {
        head_seen = true;
        return {};
      },
      [&](std::span<const std::byte> chunk) -> Result<void> {
        received += bytes_text(chunk);
        return {};
      });
  ASSERT_FALSE(streamed);
  EXPECT_TRUE(head_seen);
  EXPECT_EQ(received, "only ten b");
  ASSERT_NE(streamed.error().cause(), nullptr);
  EXPECT_EQ(streamed.error().cause()->kind(), ErrorKind::UnexpectedEof);
}

TEST_F(HttpTest, TextBodiesEndAtTenMebibytes) {
  const Result<http::TextResponse> largest =
      http::get_text(at("/big/" + std::to_string(http::max_text_body)));
  ASSERT_TRUE(largest);
  ASSERT_TRUE(largest->body) << largest->body.error().message();
  EXPECT_EQ(largest->body->size(), 10'485'760u);

  const Result<http::TextResponse> longer =
      http::get_text(at("/big/" + std::to_string(http::max_text_body + 1)));
  ASSERT_TRUE(longer);
  ASSERT_FALSE(longer->body);
  EXPECT_EQ(longer->body.error().message(), "response body is longer than 10485760 bytes");
}

TEST_F(HttpTest, HeadersByNameIgnoringCaseFirstOneWins) {
  const Result<http::TextResponse> response = http::get_text(at("/twice"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.header("X-TWICE"), "first");
  EXPECT_EQ(response->head.header("content-LENGTH"), "11");
  EXPECT_EQ(response->head.header("x-missing"), std::nullopt);
  std::vector<std::string> values;
  for (const http::Header& h : response->head.headers) {
    if (h.name == "X-Twice" || h.name == "x-twice")
      values.push_back(h.value);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"first", "second"}));
}

TEST_F(HttpTest, AcceptEncodingIsAnOption) {
  const std::pair<http::AcceptEncoding, const char*> cases[] = {
      {http::AcceptEncoding::Gzip, "gzip"},
      {http::AcceptEncoding::None, "(none)"},
  };
  for (const auto& [encoding, sent] : cases) {
    const Result<http::TextResponse> response =
        http::get_text(at("/accept-encoding"), {.accept_encoding = encoding});
    ASSERT_TRUE(response);
    EXPECT_EQ(*response->body, sent);
  }

  // Without an offer of its own the body is handed on as it came, here still compressed.
  std::string raw;
  const Result<void> streamed = http::get_streaming(
      at("/gzip"), {.accept_encoding = http::AcceptEncoding::None},
      [](const http::ResponseHead& head) -> Result<void> {
        EXPECT_EQ(head.header("content-encoding"), "gzip");
        return {};
      },
      [&](std::span<const std::byte> chunk) -> Result<void> {
        raw += bytes_text(chunk);
        return {};
      });
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_TRUE(raw.starts_with("\x1f\x8b"));
  EXPECT_NE(raw, gzip_text);
}

TEST_F(HttpTest, StreamingShowsTheHeadBeforeTheFirstByte) {
  const std::size_t size = 3 * 1024 * 1024 + 17;
  std::vector<std::string> events;
  std::size_t received = 0;
  const Result<void> streamed = http::get_streaming(
      at("/big/" + std::to_string(size)), {},
      [&](const http::ResponseHead& head) -> Result<void> {
        events.push_back(fmt::format("head {} {}", head.status, head.header("content-length").value_or("-")));
        return {};
      },
      [&](std::span<const std::byte> chunk) -> Result<void> {
        if (events.back() != "chunk")
          events.emplace_back("chunk");
        received += chunk.size();
        return {};
      });
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(events, (std::vector<std::string>{fmt::format("head 200 {}", size), "chunk"}));
  EXPECT_EQ(received, size);
}

TEST_F(HttpTest, StreamingPiecesAreNoLargerThanTheReceiveBuffer) {
  const std::size_t size = 1024 * 1024 + 5;
  const std::size_t buffer_sizes[] = {1024, 300 * 1024};
  for (const std::size_t buffer_size : buffer_sizes) {
    SCOPED_TRACE(buffer_size);
    std::size_t largest = 0;
    std::size_t received = 0;
    const Result<void> streamed = http::get_streaming(
        at("/big/" + std::to_string(size)),
        {.accept_encoding = http::AcceptEncoding::None, .receive_buffer_size = buffer_size},
        [](const http::ResponseHead&) -> Result<void> { return {}; },
        [&](std::span<const std::byte> chunk) -> Result<void> {
          largest = std::max(largest, chunk.size());
          received += chunk.size();
          return {};
        });
    ASSERT_TRUE(streamed) << streamed.error().message();
    EXPECT_EQ(received, size);
    EXPECT_LE(largest, buffer_size);
  }
}

TEST_F(HttpTest, StreamingHeadOfTheFinalResponseOnceEvenWithoutBody) {
  std::vector<int> statuses;
  int chunks = 0;
  for (const char* path : {"/redirect/3", "/big/0"}) {
    const Result<void> streamed = http::get_streaming(
        at(path), {},
        [&](const http::ResponseHead& head) -> Result<void> {
          statuses.push_back(head.status);
          return {};
        },
        [&](std::span<const std::byte>) -> Result<void> {
          ++chunks;
          return {};
        });
    ASSERT_TRUE(streamed) << streamed.error().message();
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
  EXPECT_EQ(chunks, 1);  // "arrived" of the redirect chain; the empty body has none
}

TEST_F(HttpTest, CallbackErrorsEndTheTransferUnchanged) {
  int chunks = 0;
  const Result<void> head_refused = http::get_streaming(
      at("/big/1000000"), {}, [](const http::ResponseHead&) -> Result<void> { return fail("not this one"); },
      [&](std::span<const std::byte>) -> Result<void> {
        ++chunks;
        return {};
      });
  ASSERT_FALSE(head_refused);
  EXPECT_EQ(head_refused.error().chain(), std::vector<std::string>{"not this one"});
  EXPECT_EQ(chunks, 0);

  const Result<void> chunk_refused = http::get_streaming(
      at("/big/1000000"), {}, [](const http::ResponseHead&) -> Result<void> { return {}; },
      [&](std::span<const std::byte>) -> Result<void> {
        ++chunks;
        return fail(Error::from_errno(ENOSPC).context("disk full"));
      });
  ASSERT_FALSE(chunk_refused);
  EXPECT_EQ(chunk_refused.error().chain(),
            (std::vector<std::string>{"disk full", "No space left on device (os error 28)"}));
  EXPECT_EQ(chunks, 1);
}

TEST_F(HttpTest, IgnoresProxyEnvironmentVariables) {
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  const ScopedEnv vars[] = {{"http_proxy", dead_proxy}, {"HTTP_PROXY", dead_proxy},
                            {"all_proxy", dead_proxy},  {"ALL_PROXY", dead_proxy},
                            {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}};
  const Result<http::TextResponse> response = http::get_text(at("/ok"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(*response->body, "hello world");
}

TEST(Http, ConnectionFailureCarriesCurlsMessage) {
  const std::string address = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const Result<http::TextResponse> response = http::get_text(*url::Url::parse(address));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "error sending request for url (" + address + ")");
  ASSERT_NE(response.error().cause(), nullptr);
  EXPECT_NE(response.error().cause()->message().find("Failed to connect to 127.0.0.1 port"),
            std::string::npos)
      << response.error().cause()->message();
}

TEST(Http, ErrorsMaskThePassword) {
  const std::string address = "http://user:secret@127.0.0.1:" + std::to_string(closed_port()) + "/";
  const Result<http::TextResponse> response = http::get_text(*url::Url::parse(address));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message().find("secret"), std::string::npos) << response.error().message();
  EXPECT_NE(response.error().message().find("user:***@"), std::string::npos) << response.error().message();
}

// A self-signed certificate for 127.0.0.1, made for each run in a fresh directory.
class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<testing::TempDir>();
    dir_ = temp_->path().string();
    const pid_t openssl = testing::spawn(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"},
        -1, -1, "/dev/null", "/dev/null");
    ASSERT_GT(openssl, 0);
    int status = 0;
    waitpid(openssl, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "openssl req failed";
    server_ = std::make_unique<ScriptServer>(
        server_script,
        std::vector<std::string>{"--port", "0", "--cert", dir_ + "/cert.pem", "--key", dir_ + "/key.pem"});
    ASSERT_GT(server_->port(), 0) << "the TLS test server did not start";
  }
  static void TearDownTestSuite() {
    server_.reset();
    temp_.reset();
  }

  static url::Url at(const std::string& path) { return *url::Url::parse(server_->base("https") + path); }

  static std::unique_ptr<testing::TempDir> temp_;
  static std::string dir_;
  static std::unique_ptr<ScriptServer> server_;
};

std::unique_ptr<testing::TempDir> HttpsTest::temp_;
std::string HttpsTest::dir_;
std::unique_ptr<ScriptServer> HttpsTest::server_;

TEST_F(HttpsTest, TrustsTheCertificateOnlyFromSslCertFile) {
  {
    const ScopedEnv unset("SSL_CERT_FILE", std::nullopt);
    const Result<http::TextResponse> response = http::get_text(at("/ok"));
    ASSERT_FALSE(response);
    ASSERT_NE(response.error().cause(), nullptr);
    EXPECT_NE(response.error().cause()->message().find("SSL certificate problem"), std::string::npos)
        << response.error().cause()->message();
  }
  {
    const ScopedEnv empty("SSL_CERT_FILE", "");
    EXPECT_FALSE(http::get_text(at("/ok")));
  }
  {
    const ScopedEnv set("SSL_CERT_FILE", dir_ + "/cert.pem");
    const Result<http::TextResponse> response = http::get_text(at("/redirect/1"));
    ASSERT_TRUE(response) << response.error().message() << ": " << response.error().cause()->message();
    EXPECT_EQ(*response->body, "arrived");
  }
  {
    const ScopedEnv missing("SSL_CERT_FILE", dir_ + "/missing.pem");
    EXPECT_FALSE(http::get_text(at("/ok")));
  }
}

}  // namespace
}  // namespace quendal
