#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/digest.hpp>
#include <quendal/common/http.hpp>
#include <quendal/common/log.hpp>
#include <quendal/common/output.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/locks.hpp>
#include <quendal/testing/script_server.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/index/download.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace quendal::index {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::capture_stdout;
using testing::read_file;
using testing::write_file;

const std::string server_script = std::string(QUENDAL_TEST_DATA_DIR) + "/download_test_server.py";

// Puts each message of the chain on its own indented line, which keeps long chains readable in a
// failure report.
std::string describe(const Error& error) {
  std::string text;
  for (const std::string& message : error.chain())
    text += "\n  " + message;
  return text;
}

template <class T>
std::string describe(const Result<T>& result) {
  return result ? std::string("ok") : describe(result.error());
}

// The test server, serving the files of `root` until this object goes.
class TestServer : public testing::ScriptServer {
 public:
  explicit TestServer(const fs::path& root) : ScriptServer(server_script, {"--root", root.string()}) {}

  // The targets (path and query) of the requests that reached it, in order, and whether any of them
  // carried an Accept-Encoding header.
  std::vector<std::string> targets(bool* any_accept_encoding = nullptr) const {
    // This request is not part of the list it returns, so tests can call it before and after a
    // download and compare sizes.
    const Result<http::TextResponse> response = http::get_text(*url::Url::parse(base() + "/_/requests"));
    EXPECT_TRUE(response && response->body) << "the test server did not answer";
    std::vector<std::string> result;
    if (!response || !response->body)
      return result;
    for (const json& request : json::parse(*response->body)) {
      result.push_back(request["target"]);
      // The flag is raised but never cleared, so the caller must set it to false first.
      if (any_accept_encoding != nullptr && !request["accept_encoding"].is_null())
        *any_accept_encoding = true;
    }
    return result;
  }

  void open_gate() const { EXPECT_TRUE(http::get_text(*url::Url::parse(base() + "/_/open-gate"))); }
};

// Bytes that no two offsets share in a pattern, a little over 3 MiB so that the download reports several
// percentages.
std::string archive_bytes(std::size_t size = (std::size_t{3} << 20) + 12345) {
  std::string bytes(size, '\0');
  // The fixed start value gives the same bytes on each run. The default size is 3145728 + 12345 =
  // 3158073 bytes.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (char& byte : bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the top byte, because the low bits of such a generator repeat after short periods.
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

// Gives lower-case hex, 128 digits long, which is the form the checksum comparison accepts.
std::string sha512_of(std::string_view bytes) {
  return digest::to_hex(*digest::of(digest::Algorithm::Sha512, bytes));
}

std::string upper(std::string text) {
  // The cast is needed because toupper is undefined for negative char values. Digits pass through
  // unchanged.
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

ToolchainIndexEntry v2_entry(std::string filename, std::string sha512) {
  return ToolchainIndexEntryV2{
      .key = "v1.0.0",
      .metadata = {.version = "1", .filename = std::move(filename), .sha512 = std::move(sha512)}};
}

// Expects one complete JSON value per line. Any other text printed during a download makes the
// parser throw, which fails the test. A final newline adds no empty entry.
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(json::parse(line));
  return lines;
}

// What one download reported, as short texts: "begin", "P TEXT" or "P" for progress, "end TEXT". The
// percentages reported while receiving (percent only, above 0) are kept apart in `received`, since how
// the body is cut into pieces is up to the network.
struct Reports {
  // Keeps the order of arrival, so a test can compare the whole course of a download at once.
  std::vector<std::string> steps;
  std::vector<std::uint32_t> received;
};

// Also checks that each message describes the same task. A percentage of 0 with the description
// "Downloading toolchain" becomes "0 Downloading toolchain", 0 alone becomes "0", and 37 alone
// goes to the received list.
Reports summarise(const std::vector<json>& messages) {
  Reports reports;
  std::optional<std::string> id;
  for (const json& message : messages) {
    const json& task = message["data"]["task"];
    EXPECT_EQ(task["name"], "download_toolchain");
    EXPECT_EQ(task["description"], "Download toolchain");
    EXPECT_TRUE(task["data"].is_null());
    // The first message sets the id that the later ones must repeat.
    if (!id)
      id = task["id"];
    EXPECT_EQ(task["id"], *id) << "every report belongs to the one task";
    const std::string type = message["type"];
    if (type == "task_begin") {
      reports.steps.emplace_back("begin");
    } else if (type == "task_end") {
      reports.steps.push_back("end " + message["data"]["message"].get<std::string>());
    } else {
      const json& progress = message["data"]["progress"];
      const std::uint32_t percent = progress["progressPercentage"];
      if (progress.contains("description"))
        reports.steps.push_back(fmt::format("{} {}", percent, progress["description"].get<std::string>()));
      else if (percent == 0)
        reports.steps.push_back("0");
      else
        reports.received.push_back(percent);
    }
  }
  return reports;
}

// Reported whenever the archive file already exists, even if no other run holds its lock.
const std::vector<std::string> waiting_steps = {"0 Waiting on another install process",
                                                "0 Verify previously downloaded file"};
// The bare "0" marks the start of receiving. The percentages that follow it are compared
// separately, so they are absent here.
const std::vector<std::string> downloading_steps = {"0 Downloading toolchain", "0",
                                                    "100 Verify sha512 checksum"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The result owns the open archive and its shared lock, so the lock lasts as long as the attempt
// unless the result is replaced.
struct Attempt {
  Result<DownloadedArchive> result;
  Reports reports;
};

// How another run would fare if it asked for the lock `type` on the file at `path` now, without waiting.
std::string other_run_lock(const fs::path& path, short type) {
  testing::OtherRun run([&]() -> std::string {
    // Opened for reading and writing because a shared lock needs a readable descriptor and an
    // exclusive one a writable one. The new open also matters: these locks belong to the open file
    // description, so a shared one would not conflict with itself.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      return "open failed";
    // Zeroed fields make start and length 0, which covers the whole file, and leave l_pid at 0, as
    // this kind of lock requires.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // Does not wait: a conflicting lock makes the call fail at once. Any other failure would read
    // as "refused" too.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? "granted" : "refused";
  });
  return run.finish();
}

class DownloadTest : public ::testing::Test {
 protected:
  // The served folder must exist before the server starts. Files may be added or removed later,
  // since the server looks them up at each request, and several tests rely on that.
  void SetUp() override {
    serve_ = tmp_.path() / "serve";
    install_dir_ = tmp_.path() / "tvx";
    downloads_ = install_dir_ / "downloads";
    fs::create_directories(serve_);
    server_ = std::make_unique<TestServer>(serve_);
    ASSERT_GT(server_->port(), 0) << "the test server did not start";
    write_file(serve_ / "archive.tar.gz", archive_);
  }

  std::string index_url(const std::string& path = "/index.json") const { return server_->base() + path; }

  // Runs one download in this process and returns its outcome with its reports. An empty
  // install_dir selects the fixture's own folder.
  Attempt download(const std::string& index, const std::string& filename, const std::string& sha512,
                   const fs::path& install_dir = {}) const {
    const url::Url index_url = url::Url::parse(index).value();
    const config::Config configuration{.install_dir = install_dir.empty() ? install_dir_ : install_dir,
                                       .toolchain_index = index_url};
    const output::Output output = output::new_json_output(output::Overhead::Keep);
    // The result is created inside the callback while output is captured, so it needs a place that
    // can start out empty.
    std::optional<Result<DownloadedArchive>> result;
    const std::string written = capture_stdout([&] {
      result.emplace(download_toolchain(index_url, configuration, v2_entry(filename, sha512), output));
    });
    return Attempt{std::move(*result), summarise(json_lines(written))};
  }

  // Everything below the test's folder but the served files, as relative paths.
  std::set<std::string> tree() const {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(tmp_.path()); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->path() == serve_) {
        // Skipping the entry alone would still descend into the folder, so the recursion is
        // switched off as well.
        it.disable_recursion_pending();
        continue;
      }
      paths.insert(fs::relative(it->path(), tmp_.path()).string());
    }
    return paths;
  }

  // The folder is declared before the server and therefore destroyed after it, and archive_ comes
  // before the checksum computed from it.
  testing::TempDir tmp_;
  fs::path serve_;
  fs::path install_dir_;
  fs::path downloads_;
  std::unique_ptr<TestServer> server_;
  const std::string archive_ = archive_bytes();
  const std::string sha512_ = sha512_of(archive_);
};

TEST_F(DownloadTest, DownloadsOverHttpWithProgressAndKeepsTheVerifiedFileShared) {
  Attempt attempt = download(index_url(), "archive.tar.gz", sha512_);
  ASSERT_TRUE(attempt.result) << describe(attempt.result);
  EXPECT_EQ(attempt.reports.steps, joined({{"begin"}, downloading_steps, {"end Toolchain downloaded"}}));
  ASSERT_FALSE(attempt.reports.received.empty());
  // Pieces that leave the percentage unchanged must report nothing, so neighbours are strictly
  // increasing rather than merely not falling.
  for (std::size_t i = 1; i < attempt.reports.received.size(); ++i)
    EXPECT_LT(attempt.reports.received[i - 1], attempt.reports.received[i]) << "only changes are reported";
  EXPECT_EQ(attempt.reports.received.back(), 100u);

  const DownloadedArchive& archive = *attempt.result;
  EXPECT_EQ(archive.path, downloads_ / "archive.tar.gz");
  // Reads through the path with a handle of its own, so the position of the returned file is
  // untouched for the checks below.
  EXPECT_EQ(read_file(archive.path), archive_);
  // The returned file is the verified one, at its start.
  EXPECT_EQ(*archive.file.seek(0, platform::Whence::Current), 0u);
  EXPECT_EQ(archive.file.read_to_end().value(), archive_);

  bool any_accept_encoding = false;
  EXPECT_EQ(server_->targets(&any_accept_encoding), std::vector<std::string>{"/archive.tar.gz"});
  EXPECT_FALSE(any_accept_encoding) << "the archive is asked for without a content coding";

  // Held shared: another run may read it alongside, but not rewrite it, until it is dropped.
  EXPECT_EQ(other_run_lock(archive.path, F_RDLCK), "granted");
  EXPECT_EQ(other_run_lock(archive.path, F_WRLCK), "refused");
  // Replacing the result with an error destroys the archive and so drops its lock. The reference
  // taken above is dangling from here on, which is why the path is built anew below.
  attempt.result = fail("dropped");
  EXPECT_EQ(other_run_lock(downloads_ / "archive.tar.gz", F_WRLCK), "granted");
}

TEST_F(DownloadTest, FailedRequestsReturnNoFileAndLeaveTheTaskUnfinished) {
  write_file(serve_ / "empty.tar.gz", "");
  struct Case {
    std::string index_path;
    std::string filename;
    std::string sha512;
    // The error chain; a message ending in "*" stands for any message that starts with the rest.
    std::vector<std::string> chain;
  };
  const std::string base = server_->base();
  // The first folder of the index path picks the server's behaviour and carries over to the
  // archive: "archive.tar.gz" against "/chunked/index.json" gives "/chunked/archive.tar.gz". The
  // oversized length, 99999999999999999999, lies above the 64-bit maximum of 18446744073709551615.
  // The last three cases receive a complete body and fail on the checksum.
  const Case cases[] = {
      {"/chunked/index.json",
       "archive.tar.gz",
       sha512_,
       {"Failed to download toolchain bundle",
        "Failed to get content length from " + base + "/chunked/archive.tar.gz"}},
      {"/truncated/index.json",
       "archive.tar.gz",
       sha512_,
       {"Failed to download toolchain bundle",
        "error reading the response body from url (" + base + "/truncated/archive.tar.gz)",
        "transfer closed with *"}},
      {"/status/404/index.json",
       "archive.tar.gz",
       sha512_,
       {"Failed to download toolchain bundle", "Get request failed",
        "HTTP status client error (404 Not Found) for url (" + base + "/status/404/archive.tar.gz)"}},
      {"/index.json",
       "missing.tar.gz",
       sha512_,
       {"Failed to download toolchain bundle", "Get request failed",
        "HTTP status client error (404 Not Found) for url (" + base + "/missing.tar.gz)"}},
      {"/status/203/index.json",
       "archive.tar.gz",
       sha512_,
       {"Failed to download toolchain bundle",
        "Failed to download from " + base + "/status/203/archive.tar.gz (203Non-Authoritative Information)"}},
      {"/length/99999999999999999999/index.json",
       "archive.tar.gz",
       sha512_,
       {"Failed to download toolchain bundle", "Failed to interpret content-length as integer",
        "\"99999999999999999999\" is too large for an unsigned 64-bit number"}},
      {"/index.json",
       "archive.tar.gz",
       sha512_of("other bytes"),
       {"Downloaded tarball failed sha512 checksum"}},
      {"/index.json", "archive.tar.gz", upper(sha512_), {"Downloaded tarball failed sha512 checksum"}},
      {"/index.json", "empty.tar.gz", sha512_, {"Downloaded tarball failed sha512 checksum"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index_path + " " + c.filename);
    // A file left by the previous case would add the waiting steps and a checksum pass before the
    // request.
    fs::remove_all(install_dir_);
    const Attempt attempt = download(index_url(c.index_path), c.filename, c.sha512);
    ASSERT_FALSE(attempt.result);
    const std::vector<std::string> chain = attempt.result.error().chain();
    // Must stop the test on a mismatch, because the loop below indexes both chains with the same
    // counter.
    ASSERT_EQ(chain.size(), c.chain.size()) << describe(attempt.result);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (c.chain[i].ends_with('*'))
        EXPECT_TRUE(chain[i].starts_with(c.chain[i].substr(0, c.chain[i].size() - 1))) << chain[i];
      else
        EXPECT_EQ(chain[i], c.chain[i]);
    }
    ASSERT_FALSE(attempt.reports.steps.empty());
    EXPECT_FALSE(attempt.reports.steps.back().starts_with("end ")) << "a failed task is never ended";
    // What was received stays for the next run to find and replace.
    EXPECT_TRUE(fs::exists(downloads_ / c.filename));
  }
}

// With a length of 0 no piece arrives, so no percentage is computed from received bytes. The step
// at 100 still appears because it announces the checksum and does not depend on the size.
TEST_F(DownloadTest, EmptyArchiveReportsNoPercentageWhileReceiving) {
  write_file(serve_ / "empty.tar.gz", "");
  const Attempt attempt = download(index_url(), "empty.tar.gz", sha512_of(""));
  ASSERT_TRUE(attempt.result) << describe(attempt.result);
  EXPECT_EQ(attempt.reports.steps, joined({{"begin"}, downloading_steps, {"end Toolchain downloaded"}}));
  EXPECT_TRUE(attempt.reports.received.empty());
}

TEST_F(DownloadTest, PresentMatchingArchiveIsReusedWithoutARequest) {
  fs::create_directories(downloads_);
  write_file(downloads_ / "archive.tar.gz", archive_);
  // Nothing listens there: a request would fail.
  fs::remove(serve_ / "archive.tar.gz");
  const Attempt attempt = download(index_url("/status/500/index.json"), "archive.tar.gz", sha512_);
  ASSERT_TRUE(attempt.result) << describe(attempt.result);
  EXPECT_EQ(attempt.reports.steps,
            joined({{"begin"}, waiting_steps, {"end Finished, using previously downloaded file"}}));
  EXPECT_TRUE(server_->targets().empty());
  // Verifying reads the file to its end, so position 0 shows that a reused archive is handed over
  // ready to read, just like a fresh one.
  EXPECT_EQ(*attempt.result->file.seek(0, platform::Whence::Current), 0u);
  EXPECT_EQ(attempt.result->file.read_to_end().value(), archive_);
  EXPECT_EQ(other_run_lock(attempt.result->path, F_RDLCK), "granted");
  EXPECT_EQ(other_run_lock(attempt.result->path, F_WRLCK), "refused");
}

TEST_F(DownloadTest, PresentNonMatchingArchiveIsDownloadedAgainToExactlyTheServedBytes) {
  // The longer file has 24 extra bytes that would survive if the download overwrote without
  // cutting. The last one has the right length but wrong content, so comparing sizes would not be
  // enough.
  const std::string present[] = {archive_ + "longer than the real one",
                                 archive_.substr(0, archive_.size() / 3), "",
                                 std::string(archive_.size(), 'x')};
  for (const std::string& bytes : present) {
    SCOPED_TRACE(bytes.size());
    fs::remove_all(tmp_.path() / "tvx");
    fs::create_directories(downloads_);
    write_file(downloads_ / "archive.tar.gz", bytes);
    // The server keeps its list across the loop, so the number of new requests is found by
    // difference.
    const std::size_t requests_before = server_->targets().size();
    const Attempt attempt = download(index_url(), "archive.tar.gz", sha512_);
    ASSERT_TRUE(attempt.result) << describe(attempt.result);
    EXPECT_EQ(attempt.reports.steps,
              joined({{"begin"}, waiting_steps, downloading_steps, {"end Toolchain downloaded"}}));
    EXPECT_EQ(read_file(downloads_ / "archive.tar.gz"), archive_);
    EXPECT_EQ(server_->targets().size(), requests_before + 1);
  }
}

// The served bytes are right, but the comparison respects case. The first run finds no file; the
// second finds the one the first left, rejects it and downloads it again, which explains the extra
// waiting steps.
TEST_F(DownloadTest, UpperCaseChecksumNeverMatchesSoEveryRunDownloadsAgain) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Attempt attempt = download(index_url(), "archive.tar.gz", upper(sha512_));
    ASSERT_FALSE(attempt.result);
    EXPECT_EQ(attempt.result.error().chain(),
              std::vector<std::string>{"Downloaded tarball failed sha512 checksum"});
    EXPECT_EQ(attempt.reports.steps, run == 0 ? joined({{"begin"}, downloading_steps})
                                              : joined({{"begin"}, waiting_steps, downloading_steps}));
  }
  EXPECT_EQ(server_->targets().size(), 2u);
  EXPECT_EQ(read_file(downloads_ / "archive.tar.gz"), archive_);
}

// The archive is written in blocks of 1 MiB, each hashed in another thread while the next is received:
// every size around a block and beyond the blocks that the hashing may fall behind is verified whole, over
// HTTP, from a `file` URL, and when it is found in `downloads` again; a difference in its first or last
// byte alone fails the comparison.
TEST_F(DownloadTest, EveryByteOfArchivesAroundTheBlockSizeIsVerified) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  const fs::path index_dir = tmp_.path() / "index";
  fs::create_directories(index_dir);
  const std::string file_index = url::from_file_path(index_dir / "index.json")->text();
  for (const std::size_t size : {mib - 1, mib, mib + 1, 2 * mib, 6 * mib + 7}) {
    const std::string bytes = archive_bytes(size);
    write_file(serve_ / "sized.tar.gz", bytes);
    write_file(index_dir / "sized.tar.gz", bytes);
    std::string first_changed = bytes;
    first_changed.front() ^= 1;
    std::string last_changed = bytes;
    last_changed.back() ^= 1;
    for (const std::string& index : {index_url(), file_index}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes from " << index);
      fs::remove_all(install_dir_);
      // Each download's steps, or its error chain; the archive is closed again before the next.
      const auto outcome = [&](const std::string& sha512) {
        const Attempt attempt = download(index, "sized.tar.gz", sha512);
        return attempt.result ? attempt.reports.steps : attempt.result.error().chain();
      };
      EXPECT_EQ(outcome(sha512_of(bytes)),
                joined({{"begin"}, downloading_steps, {"end Toolchain downloaded"}}));
      EXPECT_EQ(read_file(downloads_ / "sized.tar.gz"), bytes);
      EXPECT_EQ(outcome(sha512_of(bytes)),
                joined({{"begin"}, waiting_steps, {"end Finished, using previously downloaded file"}}));

      for (const std::string& other : {first_changed, last_changed, bytes.substr(0, size - 1), bytes + "x"}) {
        SCOPED_TRACE(other == first_changed ? "first byte" : other == last_changed ? "last byte" : "length");
        // Present, it is downloaded again; fetched, it fails the comparison.
        write_file(downloads_ / "sized.tar.gz", other);
        EXPECT_EQ(outcome(sha512_of(bytes)),
                  joined({{"begin"}, waiting_steps, downloading_steps, {"end Toolchain downloaded"}}));
        EXPECT_EQ(read_file(downloads_ / "sized.tar.gz"), bytes);
        EXPECT_EQ(outcome(sha512_of(other)),
                  std::vector<std::string>{"Downloaded tarball failed sha512 checksum"});
      }
    }
  }
}

// A write that fails while earlier blocks are being hashed ends the download with the write's own error,
// over HTTP as from a `file` URL.
TEST_F(DownloadTest, AWriteErrorWhileTheHashingRunsIsTheDownloadsError) {
  const fs::path index_dir = tmp_.path() / "index";
  fs::create_directories(index_dir);
  write_file(index_dir / "archive.tar.gz", archive_);
  const url::Url file_index = *url::from_file_path(index_dir / "index.json");
  const std::pair<std::string, std::string> cases[] = {
      {index_url(), "\n  Failed to download toolchain bundle\n  File too large (os error 27)"},
      {file_index.text(), "\n  Failed to download toolchain bundle\n  Failed to copy content from " +
                              url::from_file_path(index_dir / "archive.tar.gz")->text() +
                              " to download file\n  File too large (os error 27)"},
  };
  for (const auto& [index, chain] : cases) {
    SCOPED_TRACE(index);
    fs::remove_all(install_dir_);
    const std::string outcome = testing::in_child([&] {
      // Files of this process may grow to 1.5 MiB: the second block's write fails.
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {.rlim_cur = 3 << 19, .rlim_max = 3 << 19};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return std::string("setrlimit failed");
      const Attempt attempt = download(index, "archive.tar.gz", sha512_);
      return describe(attempt.result) + "\n" + attempt.reports.steps.back();
    });
    EXPECT_EQ(outcome, chain + "\n0") << "the task is left unfinished";
    EXPECT_EQ(fs::file_size(downloads_ / "archive.tar.gz"), std::uintmax_t{3} << 19);
  }
}

TEST_F(DownloadTest, ArchiveRequestCarriesTheQueryOfTheIndexUrl) {
  struct Case {
    std::string index_path;
    std::string filename;
    std::string target;  // what the server was asked for
  };
  fs::create_directories(serve_ / "dir");
  write_file(serve_ / "dir" / "archive.tar.gz", archive_);
  // The index's query replaces the one in the file name: "?own=2" gives way to "?sig=1", and it
  // vanishes even when the index has no query.
  const Case cases[] = {
      {"/dir/index.json?sig=a%20b&exp=1", "archive.tar.gz", "/dir/archive.tar.gz?sig=a%20b&exp=1"},
      {"/dir/index.json?sig=1", "archive.tar.gz?own=2", "/dir/archive.tar.gz?sig=1"},
      {"/dir/index.json", "archive.tar.gz?own=2", "/dir/archive.tar.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index_path + " " + c.filename);
    fs::remove_all(install_dir_);
    const std::size_t requests_before = server_->targets().size();
    const Attempt attempt = download(index_url(c.index_path), c.filename, sha512_);
    ASSERT_TRUE(attempt.result) << describe(attempt.result);
    // The local name keeps its query text, so the file is really called "archive.tar.gz?own=2" in
    // the last two cases.
    EXPECT_EQ(attempt.result->path, downloads_ / c.filename);
    const std::vector<std::string> targets = server_->targets();
    ASSERT_EQ(targets.size(), requests_before + 1);
    EXPECT_EQ(targets.back(), c.target);
  }
}

TEST_F(DownloadTest, HostileFileNamesWriteNothingOutsideDownloads) {
  struct Case {
    std::string filename;
    std::string target;      // the whole name makes the URL
    std::string local_name;  // its last plain component names the file
  };
  // The name is used in two ways. Resolved against "/dir/sub/index.json", "../../x" climbs two
  // folders to "/x" for the request, while the local file takes just the last component, "x".
  const Case cases[] = {
      {"../../x", "/x", "x"},
      {"/etc/x", "/etc/x", "x"},
      {"a/b", "/dir/sub/a/b", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    fs::remove_all(serve_);
    // The leading slash must go: joining an absolute path would discard serve_ and point at the
    // real root.
    fs::create_directories((serve_ / c.target.substr(1)).parent_path());
    write_file(serve_ / c.target.substr(1), archive_);
    fs::remove_all(install_dir_);
    const std::size_t requests_before = server_->targets().size();
    const Attempt attempt = download(index_url("/dir/sub/index.json"), c.filename, sha512_);
    const std::vector<std::string> targets = server_->targets();
    ASSERT_EQ(targets.size(), requests_before + 1);
    EXPECT_EQ(targets.back(), c.target);
    ASSERT_TRUE(attempt.result) << describe(attempt.result);
    EXPECT_EQ(attempt.result->path, downloads_ / c.local_name);
    // Compares everything below the temporary folder, so a stray file or folder anywhere in it
    // fails the test.
    EXPECT_EQ(tree(), (std::set<std::string>{"tvx", "tvx/downloads", "tvx/downloads/" + c.local_name}));
  }
}

TEST_F(DownloadTest, NamesWithoutAPlainLastComponentAreRefusedBeforeAnything) {
  // The last name needs its explicit length of 3, since a plain literal would end at the NUL byte.
  const std::string names[] = {"", ".", "..", "a/..", "./", "/", std::string("a\0b", 3)};
  for (const std::string& filename : names) {
    SCOPED_TRACE(filename);
    const Attempt attempt = download(index_url(), filename, sha512_);
    ASSERT_FALSE(attempt.result);
    EXPECT_EQ(
        attempt.result.error().chain(),
        std::vector<std::string>{fmt::format(
            "Archive file name \"{}\" of the toolchain index does not end in a plain file name", filename)});
    // The task has begun and the downloads folder exists by the time the name is checked, but no
    // file is made and no request is sent.
    EXPECT_EQ(attempt.reports.steps, std::vector<std::string>{"begin"});
    EXPECT_TRUE(fs::is_empty(downloads_));
  }
  EXPECT_TRUE(server_->targets().empty());
}

TEST(ArchiveFileName, IsTheLastPlainComponent) {
  // Trailing slashes and "." components are passed over, so "a/./b/." gives "b". Three dots form
  // an ordinary name, a backslash separates nothing, and query text counts as part of the name.
  const std::pair<std::string, std::string> cases[] = {
      {"archive.tar.gz", "archive.tar.gz"},
      {"../../x", "x"},
      {"/etc/x", "x"},
      {"a/b", "b"},
      {"a/b/", "b"},
      {"a/./b/.", "b"},
      {"a//b", "b"},
      {"...", "..."},
      {"a\\..", "a\\.."},
      {"x.tar.gz?sig=1", "x.tar.gz?sig=1"},
  };
  for (const auto& [filename, expected] : cases) {
    SCOPED_TRACE(filename);
    const Result<std::string> name = archive_file_name(filename);
    ASSERT_TRUE(name) << describe(name);
    EXPECT_EQ(*name, expected);
  }
}

TEST(ArchiveUrl, ResolvesTheFileNameAndTakesTheQueryOfTheIndex) {
  // The name is resolved first and the query set afterwards. A fragment survives this, and a name
  // that is a full URL moves to its own host but still gets the index's query, so "?t=2" becomes
  // "?s=1".
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"https://h.example/a/index.json", "t.tar.gz", "https://h.example/a/t.tar.gz"},
      {"https://h.example/a/index.json?sig=1", "t.tar.gz", "https://h.example/a/t.tar.gz?sig=1"},
      {"https://h.example/a/index.json?sig=1", "t.tar.gz?own=2", "https://h.example/a/t.tar.gz?sig=1"},
      {"https://h.example/a/index.json", "t.tar.gz?own=2", "https://h.example/a/t.tar.gz"},
      {"https://h.example/a/index.json?sig=1", "t.tar.gz#part", "https://h.example/a/t.tar.gz?sig=1#part"},
      {"https://h.example/a/b/index.json", "../../x", "https://h.example/x"},
      {"https://h.example/a/index.json", "/etc/x", "https://h.example/etc/x"},
      {"https://h.example/a/index.json?s=1", "https://o.example/x.tar.gz?t=2",
       "https://o.example/x.tar.gz?s=1"},
      {"file:///srv/index/index.json", "t.tar.gz", "file:///srv/index/t.tar.gz"},
  };
  for (const auto& [index, filename, expected] : cases) {
    SCOPED_TRACE(index + " " + filename);
    const Result<url::Url> url = archive_url(*url::Url::parse(index), filename);
    ASSERT_TRUE(url) << describe(url);
    EXPECT_EQ(url->text(), expected);
  }
  // A mailto URL has no path hierarchy to resolve a relative name against.
  EXPECT_FALSE(archive_url(*url::Url::parse("mailto:someone"), "t.tar.gz"));
}

TEST_F(DownloadTest, FileUrlCopiesFromTheFolderOfTheIndex) {
  const fs::path index_dir = tmp_.path() / "index";
  fs::create_directories(index_dir);
  write_file(index_dir / "archive.tar.gz", archive_);
  // No index.json is written, because only its folder matters for finding the archive.
  const std::string index = url::from_file_path(index_dir / "index.json")->text();
  const Attempt attempt = download(index, "archive.tar.gz", sha512_);
  ASSERT_TRUE(attempt.result) << describe(attempt.result);
  EXPECT_EQ(attempt.reports.steps, joined({{"begin"}, downloading_steps, {"end Toolchain downloaded"}}));
  EXPECT_TRUE(attempt.reports.received.empty()) << "no progress while copying";
  EXPECT_EQ(read_file(downloads_ / "archive.tar.gz"), archive_);
  // Read without seeking first, so this also requires the copied file to be returned at its start.
  EXPECT_EQ(attempt.result->file.read_to_end().value(), archive_);
}

TEST_F(DownloadTest, FileUrlSourcesThatCannotBeCopied) {
  const fs::path index_dir = tmp_.path() / "index";
  fs::create_directories(index_dir / "folder.tar.gz");
  ASSERT_EQ(::mkfifo((index_dir / "fifo.tar.gz").c_str(), 0644), 0);
  const std::string index = url::from_file_path(index_dir / "index.json")->text();
  const std::pair<std::string, std::string> cases[] = {
      {"missing.tar.gz", "No such file or directory (os error 2)"},
      // Refused at once: a FIFO would wait for a writer for ever.
      {"fifo.tar.gz", "not a regular file"},
      {"folder.tar.gz", "not a regular file"},
  };
  for (const auto& [filename, os_error] : cases) {
    SCOPED_TRACE(filename);
    const Attempt attempt = download(index, filename, sha512_);
    ASSERT_FALSE(attempt.result);
    EXPECT_EQ(
        attempt.result.error().chain(),
        (std::vector<std::string>{"Failed to download toolchain bundle",
                                  "Failed to open file: " + (index_dir / filename).string(), os_error}));
  }
  // A NUL byte cannot be part of a local path.
  const Attempt no_path = download(index, "a%00b.tar.gz", sha512_);
  // The name passes the earlier file-name check because "%00" is three ordinary characters there;
  // the NUL appears once the URL is decoded into a path.
  ASSERT_FALSE(no_path.result);
  EXPECT_EQ(no_path.result.error().chain(),
            std::vector<std::string>{"Unexpected error in conversion of file:// URL back to a file path"});
}

TEST_F(DownloadTest, ArchiveFileThatCannotBeOpenedOrMade) {
  const fs::path file = tmp_.path() / "not-a-folder";
  write_file(file, "");
  fs::create_directories(downloads_ / "folder.tar.gz");
  // Links in place of the archive are refused, never written through, whatever they lead to.
  fs::create_directories(tmp_.path() / "outside");
  write_file(tmp_.path() / "outside" / "file", "kept");
  fs::create_symlink(tmp_.path() / "outside" / "new", downloads_ / "dangling.tar.gz");
  fs::create_symlink(tmp_.path() / "outside" / "file", downloads_ / "to-file.tar.gz");
  fs::create_symlink(tmp_.path() / "outside", downloads_ / "to-folder.tar.gz");
  ASSERT_EQ(::mkfifo((downloads_ / "fifo.tar.gz").c_str(), 0644), 0);
  const auto link_refused = [&](const std::string& name) {
    return std::vector<std::string>{"Failed to open file at " + (downloads_ / name).string(),
                                    "Failed to open file: a symbolic link, not a regular file"};
  };
  struct Case {
    fs::path install_dir;
    std::string filename;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {file,
       "archive.tar.gz",
       {"Unable to create toolchain download folder " + (file / "downloads").string(),
        "Not a directory (os error 20)"}},
      {install_dir_,
       "folder.tar.gz",
       {"Failed to open file at " + (downloads_ / "folder.tar.gz").string(),
        "Failed to open file: Is a directory (os error 21)"}},
      {install_dir_,
       "fifo.tar.gz",
       {"Failed to open file at " + (downloads_ / "fifo.tar.gz").string(),
        "Failed to open file: not a regular file"}},
      {install_dir_, "dangling.tar.gz", link_refused("dangling.tar.gz")},
      {install_dir_, "to-file.tar.gz", link_refused("to-file.tar.gz")},
      {install_dir_, "to-folder.tar.gz", link_refused("to-folder.tar.gz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    const Attempt attempt = download(index_url(), c.filename, sha512_, c.install_dir);
    ASSERT_FALSE(attempt.result);
    EXPECT_EQ(attempt.result.error().chain(), c.chain);
  }
  EXPECT_TRUE(server_->targets().empty());
  EXPECT_EQ(read_file(tmp_.path() / "outside" / "file"), "kept");
  EXPECT_FALSE(fs::exists(tmp_.path() / "outside" / "new"));
  EXPECT_TRUE(fs::is_symlink(downloads_ / "to-file.tar.gz"));
}

TEST_F(DownloadTest, ArchiveUrlsThatTheIndexMayNotName) {
  const std::string secret = (tmp_.path() / "secret").string();
  write_file(secret, archive_);
  const std::string file_index = url::from_file_path(serve_ / "index.json")->text();
  const std::string http_index = index_url();
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {http_index, "file://" + secret + "#/archive.tar.gz",
       "Archive URL file://" + secret + "#/archive.tar.gz is refused: the toolchain index " + http_index +
           " may only name http or https archives"},
      // The query of the file name gives way to that of the index.
      {"https://u:pw@h.example/index.json", "FILE:" + secret + "?/archive.tar.gz",
       "Archive URL file://" + secret +
           " is refused: the toolchain index https://u:***@h.example/index.json may only name http or https "
           "archives"},
      {http_index, "ftp://127.0.0.1/archive.tar.gz",
       "Archive URL ftp://127.0.0.1/archive.tar.gz is refused: the toolchain index " + http_index +
           " may only name http or https archives"},
      {file_index, "ftp://127.0.0.1/archive.tar.gz",
       "Archive URL ftp://127.0.0.1/archive.tar.gz is refused: the toolchain index " + file_index +
           " may only name file, http or https archives"},
  };
  for (const auto& [index, filename, message] : cases) {
    SCOPED_TRACE(filename);
    // Refused before `downloads` is looked at, also when a matching archive lies there already.
    for (const bool present : {false, true}) {
      fs::remove_all(downloads_);
      if (present) {
        fs::create_directories(downloads_);
        write_file(downloads_ / "archive.tar.gz", archive_);
      }
      const Attempt attempt = download(index, filename, sha512_);
      ASSERT_FALSE(attempt.result);
      EXPECT_EQ(attempt.result.error().chain(), std::vector<std::string>{message});
      EXPECT_EQ(attempt.reports.steps, std::vector<std::string>{"begin"});
      EXPECT_EQ(tree().count("tvx/downloads/archive.tar.gz"), present ? 1u : 0u);
    }
  }
  EXPECT_TRUE(server_->targets().empty());
  EXPECT_EQ(read_file(secret), archive_);
}

TEST_F(DownloadTest, ArchiveUrlsThatTheIndexMayName) {
  // A local index may name an archive on the network, as an index on the network may.
  const std::string file_index = url::from_file_path(tmp_.path() / "index.json")->text();
  const std::string cases[][2] = {
      {file_index, index_url("/archive.tar.gz")},
      {index_url(), "HTTP://127.0.0.1:" + std::to_string(server_->port()) + "/archive.tar.gz"},
  };
  for (const auto& [index, filename] : cases) {
    SCOPED_TRACE(index);
    fs::remove_all(downloads_);
    const Attempt attempt = download(index, filename, sha512_);
    ASSERT_TRUE(attempt.result) << describe(attempt.result);
    EXPECT_EQ(read_file(downloads_ / "archive.tar.gz"), archive_);
  }
}

TEST_F(DownloadTest, EntryWithoutArchiveRecord) {
  const url::Url index = *url::Url::parse(index_url());
  const output::Output output = output::new_json_output(output::Overhead::Keep);
  std::optional<Result<DownloadedArchive>> result;
  capture_stdout([&] {
    result.emplace(download_toolchain(index, {.install_dir = install_dir_, .toolchain_index = index},
                                      ToolchainIndexEntryV1{.version = "v1.0.0", .toolchains = {}}, output));
  });
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().chain(),
            std::vector<std::string>{"No filename found for TVX entry in toolchain index"});
}

#ifdef QUENDAL_BENCH_DOWNLOAD
TEST_F(DownloadTest, SecondRunWaitsForTheFirstThenReusesItsDownload) {
  if (!fs::exists("/proc/locks"))
    GTEST_SKIP() << "no /proc/locks to see a waiting lock request";
  const std::string index = index_url("/gated/index.json");
  const auto start_run = [&](const std::string& name) {
    return testing::spawn({QUENDAL_BENCH_DOWNLOAD, index, install_dir_.string(), "archive.tar.gz", sha512_},
                          -1, -1, tmp_.path() / (name + ".out"), tmp_.path() / (name + ".err"));
  };
  const auto wait_for = [](pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  const pid_t first = start_run("first");
  ASSERT_GT(first, 0);
  // The first run holds the archive's lock from before its request until it has verified the file; the
  // limit only keeps a broken build from hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server_->targets().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_->targets(), std::vector<std::string>{"/gated/archive.tar.gz"});

  const pid_t second = start_run("second");
  ASSERT_GT(second, 0);
  EXPECT_TRUE(testing::wait_until_blocked(testing::lock_key_of(downloads_ / "archive.tar.gz")));
  server_->open_gate();

  EXPECT_EQ(wait_for(first), 0) << read_file(tmp_.path() / "first.err");
  EXPECT_EQ(wait_for(second), 0) << read_file(tmp_.path() / "second.err");
  EXPECT_EQ(summarise(json_lines(read_file(tmp_.path() / "first.out"))).steps,
            joined({{"begin"}, downloading_steps, {"end Toolchain downloaded"}}));
  EXPECT_EQ(summarise(json_lines(read_file(tmp_.path() / "second.out"))).steps,
            joined({{"begin"}, waiting_steps, {"end Finished, using previously downloaded file"}}));
  EXPECT_EQ(server_->targets().size(), 1u) << "the second run makes no request";
  EXPECT_EQ(read_file(downloads_ / "archive.tar.gz"), archive_);
}
#endif

// Records what the index module logs.
class RecordingLogger : public log::Logger {
 public:
  // Keeps a reference, so the vector must outlive the logger.
  explicit RecordingLogger(std::vector<std::string>& lines) : lines_(lines) {}
  void log(const log::Record& record) override {
    // Other modules log through the same logger; the prefix keeps their lines out of the
    // comparison.
    if (record.target.starts_with("quendal_toolchain_manager::index"))
      lines_.push_back(fmt::format("{} {} {}", log::level_name(record.level), record.target, record.message));
  }

 private:
  std::vector<std::string>& lines_;
};

TEST_F(DownloadTest, LogsAPartialArchiveAndItsDownloadAgain) {
  fs::create_directories(downloads_);
  // The first 1000 of 3158073 bytes look like an interrupted download, so the checksum fails and
  // the log shows the second attempt.
  write_file(downloads_ / "archive.tar.gz", archive_.substr(0, 1000));
  const std::string index = index_url("/index.json?sig=1");
  // The logger is set for the whole process, so a child takes it and sends the lines back as text,
  // leaving the other tests unaffected.
  const std::string logged = testing::in_child([&] {
    std::vector<std::string> lines;
    log::set_logger(std::make_unique<RecordingLogger>(lines), log::Level::Trace);
    const Attempt attempt = download(index, "archive.tar.gz", sha512_);
    // A failed download puts its error chain in front of the log, so the mismatch below shows the
    // cause.
    std::string text = attempt.result ? "" : describe(attempt.result) + "\n";
    for (const std::string& line : lines)
      text += line + "\n";
    return text;
  });
  const std::string path = (downloads_ / "archive.tar.gz").string();
  const std::string target = "INFO quendal_toolchain_manager::index ";
  EXPECT_EQ(logged, target + "Toolchain tarball " + path +
                        " already exists, checking if it has the correct sha512 checksum\n" + target +
                        "Toolchain tarball " + path +
                        " did not pass the checksum verification, starting re-download\n" + target +
                        "Downloading from " + server_->base() + "/archive.tar.gz?sig=1 to " + path + "\n" +
                        target + "Download finished\n" + target + "Verifying toolchain tarball " + path +
                        "\n");
}

TEST(VerifySha512, ComparesTheWholeFileAndKeepsThePosition) {
  const testing::TempDir tmp;
  const std::string content = archive_bytes(std::size_t{2} << 20);
  const fs::path path = tmp.path() / "archive";
  write_file(path, content);
  const platform::File file =
      *platform::File::open(path, platform::Access::ReadWrite, platform::Creation::MustExist);
  struct Case {
    std::int64_t position;
    std::string expected;
    bool same;
  };
  const Case cases[] = {
      {0, sha512_of(content), true},
      {12345, sha512_of(content), true},
      {static_cast<std::int64_t>(content.size()), sha512_of(content), true},
      {7, upper(sha512_of(content)), false},
      {0, sha512_of(content.substr(1)), false},
      {0, sha512_of(content).substr(0, 64), false},
      {0, sha512_of(content) + "0", false},
      {0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ASSERT_TRUE(file.seek(c.position, platform::Whence::Start));
    const Result<bool> same = verify_sha512(file, c.expected);
    ASSERT_TRUE(same) << describe(same);
    EXPECT_EQ(*same, c.same);
    EXPECT_EQ(*file.seek(0, platform::Whence::Current), static_cast<std::uint64_t>(c.position));
  }
  const platform::File closed;
  const Result<bool> failed = verify_sha512(closed, sha512_of(content));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), (std::vector<std::string>{"Failed to get position of cursor for file",
                                                              "Bad file descriptor (os error 9)"}));
  // This process's memory reads as a file whose first page is not mapped.
  const platform::File memory =
      *platform::File::open("/proc/self/mem", platform::Access::Read, platform::Creation::MustExist);
  const Result<bool> unreadable = verify_sha512(memory, sha512_of(content));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().chain(),
            (std::vector<std::string>{"Failed to copy content from downloaded file",
                                      "Input/output error (os error 5)"}));
}

TEST(ReadWithProgress, ReportsAPercentageOnlyWhenItChanges) {
  const output::Output output = output::new_json_output(output::Overhead::Keep);
  std::vector<std::uint32_t> reported;
  std::uint64_t downloaded = 0;
  const std::string written = capture_stdout([&] {
    output::TaskHandle task = output::start_task(output, "download_toolchain", "Download toolchain").value();
    ProgressReader reader{.downloaded = 0, .content_length = 200, .last_percent = 0, .task = &task};
    // The running totals are 1, 2, 2, 3, 100, 200 and 250 of 200, or 0, 1, 1, 1, 50, 100 and 125
    // percent. The first equals the starting value of 0 and the repeated 1 is silent, which leaves
    // four reports.
    for (const std::size_t piece : {1, 1, 0, 1, 97, 100, 50})
      ASSERT_TRUE(read_with_progress(reader, piece));
    // Copied out because the reader exists only inside the callback.
    downloaded = reader.downloaded;
  });
  EXPECT_EQ(downloaded, 250u);
  for (const json& message : json_lines(written)) {
    // Skips messages of other types, such as the one that begins the task.
    if (message["type"] == "task_progress") {
      EXPECT_FALSE(message["data"]["progress"].contains("description"));
      reported.push_back(message["data"]["progress"]["progressPercentage"]);
    }
  }
  EXPECT_EQ(reported, (std::vector<std::uint32_t>{1, 50, 100, 125}));
}

TEST(ParseContentLength, TakesUnsignedDecimalNumbersOnly) {
  // One leading plus sign and leading zeros are accepted. 18446744073709551615 is the largest
  // value that fits, and one more is refused rather than wrapped to 0.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const Result<std::uint64_t> parsed = parse_content_length(text);
    // Success and failure must agree before the value is read, so a refused text never reaches the
    // dereference below.
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << describe(parsed);
    if (expected) {
      EXPECT_EQ(*parsed, *expected);
    }
  }
}

}  // namespace
}  // namespace quendal::index
