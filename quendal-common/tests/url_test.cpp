/*
 * Checks URL parsing, normalising, joining, query replacement, file path conversion and password
 * masking against tables of inputs with exact expected texts, parts or error messages. Tests that
 * need a valid URL get it from `parsed`, which records a failure if the text is refused. Most
 * results that are URLs then go through `expect_reads_back`, which parses the produced text again
 * and compares the two. This makes a normalised text a fixed point: parsing it once more must
 * change nothing. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <quendal/common/url.hpp>
#include <quendal/common/utf8.hpp>
#include <string_view>

namespace quendal {
namespace {

using url::Url;

// Gives the tests a `Url` by value, so that they need not unwrap a result for inputs that are
// meant to be valid. A refused text is recorded as a failure but does not stop the caller.
Url parsed(std::string_view text) {
  Result<Url> url = Url::parse(text);
  // A fatal ASSERT cannot be used here, since it needs a function that returns void. The streamed
  // operands are evaluated only when the check fails, so `error()` is not called on a successful
  // result.
  EXPECT_TRUE(url) << text << ": " << url.error().message();
  return url ? *url : *Url::parse("invalid:///");
}

// Checks that the text of `url` reads back as the same URL, part for part, and can be saved as
// UTF-8 text.
void expect_reads_back(const Url& url) {
  // Adds to the trace of the calling loop, so a failure here shows both the table row and the text
  // that was read back.
  SCOPED_TRACE("read back: " + url.text());
  // Percent-encoding alone does not ensure this: a host is written decoded, so `%C3%A4.example`
  // puts the raw bytes C3 A4 into the text.
  EXPECT_TRUE(utf8::is_valid(url.text()));
  const Result<Url> again = Url::parse(url.text());
  // Ends only this helper, not the test that called it, so the caller goes on with its next row.
  // It guards the dereferences below.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->text(), url.text());
  EXPECT_EQ(again->scheme(), url.scheme());
  EXPECT_EQ(again->host(), url.host());
  EXPECT_EQ(again->port(), url.port());
  EXPECT_EQ(again->path(), url.path());
  EXPECT_EQ(again->query(), url.query());
  EXPECT_EQ(again->fragment(), url.fragment());
}

// One row of the parse table: an input, the whole normalised text and the parts expected from it.
// The optional members tell an absent part from a present one, and `{}` in a row means absent.
// Scheme and path are plain strings because a parsed URL has both.
struct Normalised {
  const char* input;
  const char* text;
  const char* scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(Url, ParsesIntoTheNormalisedForm) {
  const Normalised cases[] = {
      {"HTTP://Example.COM", "http://example.com/", "http", "example.com", {}, "/", {}, {}},
      {"https://Downloads.Example:443/a/Index.JSON",
       "https://downloads.example/a/Index.JSON",
       "https",
       "downloads.example",
       {},
       "/a/Index.JSON",
       {},
       {}},
      {"https://example.com:8443/a",
       "https://example.com:8443/a",
       "https",
       "example.com",
       8443,
       "/a",
       {},
       {}},
      {"http://example.com:80?x=1", "http://example.com/?x=1", "http", "example.com", {}, "/", "x=1", {}},
      {"http://h:443/p", "http://h:443/p", "http", "h", 443, "/p", {}, {}},
      {"http://h/a/./b/../c", "http://h/a/c", "http", "h", {}, "/a/c", {}, {}},
      {"http://h/a b?q=x y#f g",
       "http://h/a%20b?q=x%20y#f%20g",
       "http",
       "h",
       {},
       "/a%20b",
       "q=x%20y",
       "f%20g"},
      {"http://h/\xC3\xA4", "http://h/%C3%A4", "http", "h", {}, "/%C3%A4", {}, {}},
      {"  http://h/x\t/y \n", "http://h/x/y", "http", "h", {}, "/x/y", {}, {}},
      {"http://h/p?", "http://h/p", "http", "h", {}, "/p", {}, {}},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "http", "[::1]", 8080, "/x", {}, {}},
      {"Custom://Host/x", "custom://host/x", "custom", "host", {}, "/x", {}, {}},
      {"file:///tmp/x%20y", "file:///tmp/x%20y", "file", {}, {}, "/tmp/x%20y", {}, {}},
      {"file://localhost/tmp/x", "file:///tmp/x", "file", {}, {}, "/tmp/x", {}, {}},
      {"FILE:/tmp/x", "file:///tmp/x", "file", {}, {}, "/tmp/x", {}, {}},
      {"file:///srv/index.json?sig=1#f",
       "file:///srv/index.json?sig=1#f",
       "file",
       {},
       {},
       "/srv/index.json",
       "sig=1",
       "f"},
      {"file:?q", "file:///?q", "file", {}, {}, "/", "q", {}},
      // A file on another machine: a URL all the same, its host read as that of an http URL.
      {"file://otherhost/srv/index.json",
       "file://otherhost/srv/index.json",
       "file",
       "otherhost",
       {},
       "/srv/index.json",
       {},
       {}},
      {"FILE://Other.Example/a/./b/../c d?q=1#f",
       "file://other.example/a/c%20d?q=1#f",
       "file",
       "other.example",
       {},
       "/a/c%20d",
       "q=1",
       "f"},
      {"file://server", "file://server/", "file", "server", {}, "/", {}, {}},
      {"file://[::1]/x", "file://[::1]/x", "file", "[::1]", {}, "/x", {}, {}},
      {"file://%C3%A4.example/x", "file://\xC3\xA4.example/x", "file", "\xC3\xA4.example", {}, "/x", {}, {}},
      // This machine, however it is written, has no host.
      {"file://LOCALHOST/x", "file:///x", "file", {}, {}, "/x", {}, {}},
      {"file://127.0.0.1/x", "file:///x", "file", {}, {}, "/x", {}, {}},
      {"file://localhost", "file:///", "file", {}, {}, "/", {}, {}},
      {"file://localhost?q", "file:///?q", "file", {}, {}, "/", "q", {}},
      {"file://%6Cocalhost/x", "file:///x", "file", {}, {}, "/x", {}, {}},
      // The special schemes read an authority whatever the slashes, as browsers do.
      {"HTTP:/H/x", "http://h/x", "http", "h", {}, "/x", {}, {}},
      {"https:///h/x", "https://h/x", "https", "h", {}, "/x", {}, {}},
      {"X-Custom://P", "x-custom://p/", "x-custom", "p", {}, "/", {}, {}},
      // A user part that is not ASCII is encoded, so that the text stays UTF-8.
      {"https://\xFF\xC3\xA4@h/", "https://%FF%C3%A4@h/", "https", "h", {}, "/", {}, {}},
      {"https://%C3%A4.example/", "https://\xC3\xA4.example/", "https", "\xC3\xA4.example", {}, "/", {}, {}},
      // Other schemes without an authority are opaque: kept as written, no host.
      {"mailto:someone@example.com",
       "mailto:someone@example.com",
       "mailto",
       {},
       {},
       "someone@example.com",
       {},
       {}},
      {"URN:isbn:0451450523", "urn:isbn:0451450523", "urn", {}, {}, "isbn:0451450523", {}, {}},
      {"x-custom:/p", "x-custom:/p", "x-custom", {}, {}, "/p", {}, {}},
      {"x-custom:///p", "x-custom:///p", "x-custom", {}, {}, "///p", {}, {}},
      {"x-custom://", "x-custom://", "x-custom", {}, {}, "//", {}, {}},
      {"C:/x", "c:/x", "c", {}, {}, "/x", {}, {}},
      {"C:\\tvx\\index.json", "c:\\tvx\\index.json", "c", {}, {}, "\\tvx\\index.json", {}, {}},
      {"news:a/./b?q=1#f?g", "news:a/./b?q=1#f?g", "news", {}, {}, "a/./b", "q=1", "f?g"},
      {"x:a#b?c", "x:a#b?c", "x", {}, {}, "a", {}, "b?c"},
      {"x:a?#", "x:a?#", "x", {}, {}, "a", {}, {}},
      {"mailto:A B <a@b>?subject=\xC3\xA4",
       "mailto:A%20B%20%3Ca@b%3E?subject=%C3%A4",
       "mailto",
       {},
       {},
       "A%20B%20%3Ca@b%3E",
       "subject=%C3%A4",
       {}},
  };
  for (const Normalised& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = parsed(c.input);
    EXPECT_EQ(url.text(), c.text);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.fragment(), c.fragment);
    // Uses the normalised text as a second input, so each row also tests that normalising twice
    // gives the same result as once.
    expect_reads_back(url);
  }
}

TEST(Url, RefusesWhatIsNoAbsoluteUrl) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, const char*> cases[] = {
      {"relative/path", "relative URL without a base"},
      {"/absolute/path", "relative URL without a base"},
      {"example.com", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"http://h:99999/", "invalid port number (not a decimal number between 0 and 65535)"},
      {"http://h /x", "invalid host name"},
      {"http://[::1/x", "invalid IPv6 address"},
      {"http:h/x", "unsupported number of slashes after the scheme (\"//\" expected)"},
      {"file://user@server/x", "invalid file URL (only a host name may stand before its path)"},
      {"file://server:8080/x", "invalid file URL (only a host name may stand before its path)"},
      {"file://[::1]:1/x", "invalid file URL (only a host name may stand before its path)"},
      {"file://c:/x", "invalid file URL (only an empty host or localhost is supported)"},
      {"file://C|/x", "invalid file URL (only an empty host or localhost is supported)"},
      {"file://serv er/x", "invalid host name"},
      {"file:relative/x", "invalid file URL (the path is not absolute)"},
      {"x-custom://h:99999/", "invalid port number (not a decimal number between 0 and 65535)"},
      // Forms that the parser takes in but would write in a text that does not read back as itself.
      {"https://%A2/x", "invalid host name"},
      {"https://%7F/", "invalid host name"},
      {"https:/qo\x7F", "invalid host name"},
      {"https://h\0x/"sv, "malformed URL"},
      {"file:///x/../e:/", "invalid file URL (only an empty host or localhost is supported)"},
      {"http://0x7f%41/", "URL does not read back as itself in its normalised form"},
      {"http://[::1%\xDE]/", "URL is not valid UTF-8 in its normalised form"},
      {"http://u:pw@[::1%25\xDE"
       "22y.tab.g]:8/8f",
       "URL is not valid UTF-8 in its normalised form"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    const Result<Url> url = Url::parse(input);
    // Being in the test body, this ends the whole test at the first input that is wrongly
    // accepted. It also ensures that `error()` below is read from a failed result.
    ASSERT_FALSE(url) << url->text();
    // Messages are compared in full, so a change of wording in the parser has to be made in the
    // table too.
    EXPECT_EQ(url.error().message(), message);
  }
}

TEST(Url, JoinsReferences) {
  // Each row is base, reference and expected text. A relative path replaces what follows the last
  // `/` of the base path and drops the base's query: `/a/b/index.json?sig=1` with `tc.tar.gz`
  // gives `/a/b/tc.tar.gz`. An empty or fragment-only reference keeps path and query, but the
  // base's own fragment goes. Surplus `..` segments stop at the root, so `../../../../x` gives
  // `/x`. Kept queries retain their escapes, such as `%2B`.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://h/a/b/index.json?sig=1", "tc.tar.gz", "https://h/a/b/tc.tar.gz"},
      {"https://h/a/b/index.json", "tc.tar.gz?own=2", "https://h/a/b/tc.tar.gz?own=2"},
      {"https://h/a/b/index.json?sig=1", "tc.tar.gz#part", "https://h/a/b/tc.tar.gz#part"},
      {"https://h/a/b/", "tc.tar.gz", "https://h/a/b/tc.tar.gz"},
      {"https://h/a/b/index.json#top", "c", "https://h/a/b/c"},
      {"https://h/a/b/index.json", "sub/tc.tar.gz", "https://h/a/b/sub/tc.tar.gz"},
      {"https://h/a/b/index.json", "../x", "https://h/a/x"},
      {"https://h/a/b/index.json", "../../../../x", "https://h/x"},
      {"https://h/a/b/index.json", "/x", "https://h/x"},
      {"https://h/a/b/index.json", "//Other/x", "https://other/x"},
      {"https://h/a/b/index.json", "HTTP://Other:80/x", "http://other/x"},
      {"https://h/a/b/index.json?sig=1", "?q", "https://h/a/b/index.json?q"},
      {"https://h/a/b/index.json?sig=1#top", "#f", "https://h/a/b/index.json?sig=1#f"},
      {"https://h/a/b/index.json?sig=1#top", "", "https://h/a/b/index.json?sig=1"},
      {"https://h/a/b/index.json?s=%2B#top", "#%DE", "https://h/a/b/index.json?s=%2B#%DE"},
      {"https://h/a/b/index.json?s=%2B#%DE", "", "https://h/a/b/index.json?s=%2B"},
      {"https://h/a/b/index.json", "tc 1.tar.gz", "https://h/a/b/tc%201.tar.gz"},
      {"file:///srv/index/index.json", "tc.tar.gz", "file:///srv/index/tc.tar.gz"},
      {"file:///srv/index/index.json?sig=1", "tc.tar.gz?own=2", "file:///srv/index/tc.tar.gz?own=2"},
      {"file://otherhost/srv/index.json", "tc.tar.gz", "file://otherhost/srv/tc.tar.gz"},
      {"file://otherhost/srv/index.json?sig=1", "../tc.tar.gz#f", "file://otherhost/tc.tar.gz#f"},
      {"file://otherhost/srv/index.json", "/x", "file://otherhost/x"},
      {"file://otherhost/srv/index.json", "//localhost/x", "file:///x"},
      {"file:///srv/index.json", "//Otherhost/x", "file://otherhost/x"},
      {"file:///srv/index.json", "file://otherhost/x", "file://otherhost/x"},
      // A reference with a scheme stands alone, also one without an authority.
      {"https://h/a/b/index.json", "x-custom:/p", "x-custom:/p"},
      {"https://h/a/b/index.json", "mailto:a@b", "mailto:a@b"},
      {"mailto:a@b", "https://h/x", "https://h/x"},
  };
  for (const auto& [base, reference, expected] : cases) {
    SCOPED_TRACE(std::string(base) + " + " + reference);
    // The base is normalised before the join, while the reference is passed as written; its case,
    // default port and spaces are normalised by the join itself.
    const Result<Url> joined = url::join(parsed(base), reference);
    ASSERT_TRUE(joined) << joined.error().message();
    EXPECT_EQ(joined->text(), expected);
    expect_reads_back(*joined);
  }
}

TEST(Url, JoinRefuses) {
  // Two kinds of refusal. A reference with its own scheme fails with the parser's message,
  // whatever the base. A relative one fails if the base is opaque; `x-custom:/a/b` counts as
  // opaque despite its slashes, because it has no `//` authority.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://h/a/index.json", "http://h:99999/x",
       "invalid port number (not a decimal number between 0 and 65535)"},
      {"mailto:a@b", "c",
       "relative reference c cannot be resolved against a URL without a hierarchical path"},
      {"x-custom:/a/b", "c",
       "relative reference c cannot be resolved against a URL without a hierarchical path"},
  };
  for (const auto& [base, reference, message] : cases) {
    SCOPED_TRACE(std::string(base) + " + " + reference);
    const Result<Url> joined = url::join(parsed(base), reference);
    ASSERT_FALSE(joined) << joined->text();
    EXPECT_EQ(joined.error().message(), message);
  }
}

TEST(Url, ArchiveUrlTakesTheQueryOfTheIndexUrl) {
  // What a download does with an index entry's file name: resolve it, then take over the index's query.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://h/i/index.json?sig=abc&exp=1", "tc.tar.gz", "https://h/i/tc.tar.gz?sig=abc&exp=1"},
      {"https://h/i/index.json?sig=abc", "tc.tar.gz?own=1", "https://h/i/tc.tar.gz?sig=abc"},
      {"https://h/i/index.json", "tc.tar.gz?own=1", "https://h/i/tc.tar.gz"},
      {"https://h/i/index.json?sig=abc", "tc.tar.gz#frag", "https://h/i/tc.tar.gz?sig=abc#frag"},
      {"file:///srv/i/index.json?sig=abc", "tc.tar.gz", "file:///srv/i/tc.tar.gz?sig=abc"},
      // A signed query reaches the server byte for byte, its escapes in their own case.
      {"https://h/i/index.json?sig=a%2Bb%2fc", "tc.tar.gz", "https://h/i/tc.tar.gz?sig=a%2Bb%2fc"},
      {"https://h/i/index.json?sig=%DE", "tc.tar.gz#frag", "https://h/i/tc.tar.gz?sig=%DE#frag"},
  };
  for (const auto& [index, name, expected] : cases) {
    SCOPED_TRACE(name);
    const Url index_url = parsed(index);
    const Result<Url> joined = url::join(index_url, name);
    ASSERT_TRUE(joined);
    // Has to come after the join, which drops the base's query for a file name. The query is taken
    // from the parsed index URL in its encoded form, and escapes already in it must not be encoded
    // again: `%2B` has to stay `%2B`, not become `%252B`.
    const Result<Url> archive = url::with_query(*joined, index_url.query());
    ASSERT_TRUE(archive) << archive.error().message();
    EXPECT_EQ(archive->text(), expected);
    expect_reads_back(*archive);
  }
}

TEST(Url, WithQuerySetsEncodesOrRemoves) {
  // Stays unchanged through the calls below, so each of them starts from `old=1` and `#frag`
  // rather than from the previous result.
  const Url url = parsed("https://h/p?old=1#frag");
  EXPECT_EQ(url::with_query(url, "a=b c")->text(), "https://h/p?a=b%20c#frag");
  // An unencoded `#` would end the query and start the fragment, so it is written as `%23`.
  EXPECT_EQ(url::with_query(url, "a#b")->query(), "a%23b");
  // No value removes the `?` along with the query, and the fragment moves up behind the path.
  EXPECT_EQ(url::with_query(url, std::nullopt)->text(), "https://h/p#frag");
  EXPECT_EQ(url::with_query(url, std::nullopt)->query(), std::nullopt);

  // An opaque URL can have its query replaced although a relative reference cannot be joined to
  // it, since the path is left as it is.
  const Url opaque = parsed("news:a?old#frag");
  EXPECT_EQ(url::with_query(opaque, "a b")->text(), "news:a?a%20b#frag");
  EXPECT_EQ(url::with_query(opaque, std::nullopt)->text(), "news:a#frag");
}

TEST(Url, FilePathsAndFileUrls) {
  // Each row is checked in both directions. Characters with a meaning in a URL are encoded so that
  // they stay part of the path: `%` as `%25`, `#` as `%23`, `?` as `%3F`. Segments `.` and `..`
  // become `%2E` and `%2E%2E`, which keeps the parser from resolving them away. A colon is encoded
  // only where the first segment is exactly a letter and a colon: `/c:/x` gives `c%3A`, but
  // `/c:d/x` and `/a/c:` are left alone. A byte that is not UTF-8, such as FF, is carried as
  // `%FF`.
  const std::pair<const char*, const char*> round_trips[] = {
      {"/", "file:///"},
      {"/srv/index/index.json", "file:///srv/index/index.json"},
      {"/tmp/a b/c%d", "file:///tmp/a%20b/c%25d"},
      {"/tmp/\xC3\xA4/#?", "file:///tmp/%C3%A4/%23%3F"},
      {"/a/../b/./c", "file:///a/%2E%2E/b/%2E/c"},
      {"/dir/", "file:///dir/"},
      {"/weird\xFF", "file:///weird%FF"},
      // A first segment that reads as a drive letter is a plain name here.
      {"/c:/x", "file:///c%3A/x"},
      {"/Z:", "file:///Z%3A"},
      {"/a/c:", "file:///a/c:"},
      {"/c:d/x", "file:///c:d/x"},
  };
  for (const auto& [path, text] : round_trips) {
    SCOPED_TRACE(path);
    const Result<Url> url = url::from_file_path(path);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->text(), text);
    expect_reads_back(*url);
    const Result<std::filesystem::path> back = url::to_file_path(*url);
    ASSERT_TRUE(back) << back.error().message();
    // Compares the native strings, because comparing paths goes element by element and would
    // overlook differences such as a doubled separator.
    EXPECT_EQ(back->native(), path);
  }
  // These two go one way only, as their texts are not what `from_file_path` writes. Here parsing
  // has already dropped `localhost`, so the conversion sees a URL without a host.
  EXPECT_EQ(url::to_file_path(parsed("file://localhost/tmp/x%20y"))->native(), "/tmp/x y");
  // A `%` without two hex digits after it stands for itself. The reverse conversion would write it
  // as `%25`.
  EXPECT_EQ(url::to_file_path(parsed("file:///tmp/100%"))->native(), "/tmp/100%");
}

TEST(Url, FilePathConversionsRefuse) {
  // A relative path is refused rather than completed with the current directory.
  const Result<Url> relative = url::from_file_path("rel/x");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "path is not absolute: rel/x");

  // These texts are all valid URLs; it is the conversion that refuses them. `%00` stays encoded in
  // the URL and would turn into a NUL byte only when decoded, which a path passed to the system as
  // a C string cannot hold.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/x", "not a file URL: https://h/x"},
      {"file:///a%00b", "file URL whose path holds a NUL byte has no local path form"},
      {"file://otherhost/x", "file URL with the host otherhost has no local path form"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const Result<std::filesystem::path> path = url::to_file_path(parsed(text));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), message);
  }
}

TEST(Url, MasksThePasswordOnly) {
  // The mask has a fixed width, so it does not give away the password's length: the six letters of
  // `secret` become three stars. A user name without a password stays. In `x-custom:/u:pw@h` the
  // text `u:pw@` belongs to an opaque path, not to a user part, so nothing is masked.
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@h/p?q", "https://user:***@h/p?q"},
      {"https://user@h/p", "https://user@h/p"},
      {"https://h/p", "https://h/p"},
      {"x-custom:/u:pw@h", "x-custom:/u:pw@h"},
  };
  for (const auto& [text, masked] : cases)
    EXPECT_EQ(url::mask_password(parsed(text)), masked);
}

TEST(Url, EqualWhenTheNormalisedTextsAre) {
  // Equality disregards how the input was written: the upper-case scheme and host and the default
  // port 443 are gone after parsing.
  EXPECT_EQ(parsed("HTTPS://H:443/x"), parsed("https://h/x"));
  EXPECT_FALSE(parsed("https://h/x?a") == parsed("https://h/x?b"));
}

}  // namespace
}  // namespace quendal
