/*
 * Checks the toolchains store from reading its JSON to concurrent updates, together with the
 * records, list output and folder scan built on it. Tables of inputs are compared with one-line
 * texts: a store, or the error chain from reading it, is flattened into a string, so a mismatch
 * shows the whole value. Where log records matter, the code runs in another process with a
 * capturing logger, and result and records come back as one separated text. The lock tests depend
 * on a rule that runs through the file: a store opened for update keeps its lock until it is saved
 * or dropped, while a plain read keeps none. The last test starts several driver processes at once
 * and checks that no update got lost.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <quendal/common/log.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/locks.hpp>
#include <quendal/toolchain_manager/sdk/folders.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <quendal/toolchain_manager/sdk/list.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <set>
#include <thread>
#include <vector>

namespace quendal::sdk {
namespace {

namespace fs = std::filesystem;

using identifiers::bundle_id;
using identifiers::tvx_version;
using testing::lock_key_of;
using testing::other_run_can_lock;
using testing::read_file;
using testing::wait_until_blocked;

// The logger below compares against this to leave the store's own target out of its lines, which
// keeps the expected texts short.
const std::string kTarget(kLogTarget);

// Writes a file of a toolchain layout, with the folders it is in.
void put(const fs::path& p, std::string_view text) {
  // Creates missing parents only; existing folders are no error. The fixture creates nothing
  // itself, so this is often what brings the toolchains root into being.
  fs::create_directories(p.parent_path());
  testing::write_file(p, text);
}

// Outermost message first, root cause last, for example `Failed to create root directory: ...`
// followed by `Not a directory (os error 20)`.
std::vector<std::string> chain_of(const Error& error) {
  return error.chain();
}

// A store as one comparable text: default, toolchains (debug forms) and other entries (compact JSON).
std::string describe(const ToolchainsStore& store) {
  // An empty store gives `default=none toolchains=[] others=[]`. Other entries are dumped
  // compactly with sorted keys, so key order in the input file does not reach the text. The open
  // file that a store may hold is not shown; tests ask about it separately.
  std::string out = "default=";
  out += store.default_toolchain ? debug_selection(*store.default_toolchain) : "none";
  out += " toolchains=[";
  for (std::size_t i = 0; i < store.toolchains.size(); ++i)
    out += (i > 0 ? ", " : "") + debug_toolchain(store.toolchains[i]);
  out += "] others=[";
  for (std::size_t i = 0; i < store.other_entries.size(); ++i)
    out += (i > 0 ? ", " : "") + store.other_entries[i].dump();
  out += "]";
  return out;
}

// Puts errors into the same text form, so one expected string per case covers success and failure.
// The chain `A`, `B` becomes `error: A / B`.
std::string describe(const Result<ToolchainsStore>& store) {
  if (!store)
    return fmt::format("error: {}", fmt::join(store.error().chain(), " / "));
  return describe(*store);
}

// Every record of one run, "LEVEL message", with the target when it is not the store's.
class CapturingLogger : public log::Logger {
 public:
  // A store record reads `DEBUG Skipping index with schema: 7`; one from another module would
  // carry its target in brackets after the level, so an unexpected source stands out in the
  // comparison.
  void log(const log::Record& record) override {
    std::string line(log::level_name(record.level));
    line += ' ';
    if (record.target != kTarget)
      line += fmt::format("[{}] ", record.target);
    line += record.message;
    lines.push_back(std::move(line));
  }
  std::vector<std::string> lines;
};

// What a forked run sent back: the text its body returned and the records it logged.
struct RunOutcome {
  // The part of the text before the first separator; it may be empty.
  std::string result;
  // In the order in which they were logged; empty when nothing was.
  std::vector<std::string> log_lines;
};

// Another run (see `testing::OtherRun`) that logs into a capturing logger at trace level and sends back
// what its body returns with its records.
class OtherRun {
 public:
  // `body` is captured by value so that the callable handed on does not depend on the caller's
  // object. The logger is set inside the other process, which leaves the test process without one
  // and lets each run start with an empty list.
  explicit OtherRun(const std::function<std::string()>& body)
      : run_([body] {
          auto logger = std::make_unique<CapturingLogger>();
          // The logger is given away in the next line, and this pointer is how its records are
          // read once `body` has finished.
          CapturingLogger* records = logger.get();
          log::set_logger(std::move(logger), log::Level::Trace);
          std::string text = body();
          // The control character 0x1E separates the parts, as it does not occur in the texts
          // compared here while newlines might. A result `ok` with two records travels as `ok`,
          // 0x1E, first record, 0x1E, second record.
          for (const std::string& line : records->lines)
            text += "\x1e" + line;
          return text;
        }) {}

  // Waits for the process to end and gives what it sent.
  RunOutcome finish() {
    // Blocks until the other process has ended. Splitting then undoes the joining done in the
    // constructor.
    const std::string text = run_.finish();
    RunOutcome outcome;
    std::size_t start = 0;
    std::size_t sep = text.find('\x1e');
    // Without a separator `sep` is `npos`, so `substr` takes the whole text as the result and the
    // loop does not run.
    outcome.result = text.substr(0, sep);
    while (sep != std::string::npos) {
      start = sep + 1;
      sep = text.find('\x1e', start);
      // The last record has no separator after it; passing `npos` as the length takes everything
      // up to the end.
      outcome.log_lines.push_back(text.substr(start, sep == std::string::npos ? sep : sep - start));
    }
    return outcome;
  }

 private:
  // Does the forking, waiting and sending back of text; the class around it only adds the logger
  // and the splitting.
  testing::OtherRun run_;
};

// Runs `body` in another run and gives its result and records.
RunOutcome run_logged(const std::function<std::string()>& body) {
  // Starts and waits at once, for tests that need the records but no overlap between two runs.
  OtherRun run(body);
  return run.finish();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock checks read `/proc/locks`, so the fixture skips its tests where that file is
    // missing. Skipping in `SetUp` keeps the test body from running.
    if (!fs::exists("/proc/locks"))
      GTEST_SKIP() << "no /proc/locks to see the store's lock";
    // Creation can fail and returns a result, which is why `dir_` is an optional filled here
    // instead of a member built with the fixture.
    auto dir = platform::TempDir::create_in(fs::temp_directory_path(), "store-test-");
    ASSERT_TRUE(dir) << dir.error().message();
    dir_.emplace(std::move(*dir));
    install_dir_ = dir_->path() / "tvx";
    root_ = install_dir_ / "toolchains";
    // Neither the install directory nor the root exists at this point. Tests about missing folders
    // depend on that.
    file_ = root_ / "toolchains.json";
  }

  // Also creates the toolchains root, so a test that calls this never meets the missing-root path.
  void write_store(std::string_view text) const { put(file_, text); }

  std::optional<platform::TempDir> dir_;
  fs::path install_dir_;
  fs::path root_;
  fs::path file_;
};

// --- Reading rules ---

TEST_F(StoreTest, ReadingRules) {
  // Two readable entries, one with a default and one without, are combined in both orders: the
  // toolchains add up, but the default is the last entry's even when that is none.
  const std::string v1_a =
      R"({"schema":1,"toolchains":[{"identifier":{"tvx_version":"v1"},"tvx_versions":["v1"]}],)"
      R"("default_toolchain":{"tvx_version":"v1"}})";
  const std::string v1_b =
      R"({"schema":1,"toolchains":[{"identifier":{"bundle_id":"b2"},"tvx_versions":["v2"]}]})";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // An entry that reads as schema 1 is merged into the store. One that does not, but whose
  // `schema` is an integer from 0 to 255, is kept untouched among the others. Anything else, such
  // as 300, `1.0`, `-0` or a bare 5, fails the whole file. Of a repeated key the last value
  // counts, and that happens before this choice: schema 1 then 2 is another entry, 2 then 1 is
  // read. Columns count from 1; in the broken second entry, the first entry fills columns 2 to 29
  // and the unexpected brace is at 57.
  const Case cases[] = {
      {"empty array", "[]", "default=none toolchains=[] others=[]"},
      {"one V1 entry with spaces and another key order",
       "  [ {\n \"toolchains\" : [ ], \"default_toolchain\" : null , \"schema\" : 1 } ]\r\n\t ",
       "default=none toolchains=[] others=[]"},
      {"default absent", R"([{"schema":1,"toolchains":[]}])", "default=none toolchains=[] others=[]"},
      {"two V1 entries: toolchains concatenated, the last entry's default (none)",
       "[" + v1_a + "," + v1_b + "]",
       R"(default=none toolchains=[Toolchain { identifier: TvxVersion("v1"), tvx_versions: ["v1"] }, )"
       R"(Toolchain { identifier: BundleId("b2"), tvx_versions: ["v2"] }] others=[])"},
      {"two V1 entries: the last default wins", "[" + v1_b + "," + v1_a + "]",
       R"(default=ToolchainSelection(TvxVersion("v1")) toolchains=[Toolchain { identifier: BundleId("b2"), )"
       R"(tvx_versions: ["v2"] }, Toolchain { identifier: TvxVersion("v1"), tvx_versions: ["v1"] }] others=[])"},
      {"schema 2 with another key is kept",
       R"([{"schema":2,"extra":{"z":1,"a":[true]}},{"schema":1,"toolchains":[]}])",
       R"(default=none toolchains=[] others=[{"extra":{"a":[true],"z":1},"schema":2}])"},
      {"only a schema 1 is kept as another entry", R"([{"schema":1}])",
       R"(default=none toolchains=[] others=[{"schema":1}])"},
      {"schema 0 and 255", R"([{"schema":0},{"schema":255}])",
       R"(default=none toolchains=[] others=[{"schema":0}, {"schema":255}])"},
      {"an unreadable V1 entry with schema 1 is kept",
       R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":"v1","bundle_id":"b"},"tvx_versions":[]}]}])",
       R"(default=none toolchains=[] others=[{"schema":1,"toolchains":[{"identifier":{"bundle_id":"b",)"
       R"("tvx_version":"v1"},"tvx_versions":[]}]}])"},
      {"array-form toolchain records",
       R"([{"schema":1,"toolchains":[[{"bundle_id":"a1b2c3d4e5"},["v2.0","v1.0"]],)"
       R"({"tvx_versions":[],"identifier":{"tvx_version":"v3"},"note":1}]}])",
       R"(default=none toolchains=[Toolchain { identifier: BundleId("a1b2c3d4e5"), tvx_versions: ["v2.0", )"
       R"("v1.0"] }, Toolchain { identifier: TvxVersion("v3"), tvx_versions: [] }] others=[])"},
      {"a toolchain record of three elements makes the entry another one",
       R"([{"schema":1,"toolchains":[[{"tvx_version":"v1"},["v1"],3]]}])",
       R"(default=none toolchains=[] others=[{"schema":1,"toolchains":[[{"tvx_version":"v1"},["v1"],3]]}])"},
      {"versions taken unchanged, duplicates and order",
       R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":"x/../y"},"tvx_versions":["v2","v1","v2"]}]}])",
       R"(default=none toolchains=[Toolchain { identifier: TvxVersion("x/../y"), tvx_versions: ["v2", "v1", )"
       R"("v2"] }] others=[])"},
      {"a repeated key keeps the last value",
       R"([{"schema":1,"toolchains":[],"toolchains":[{"identifier":{"tvx_version":"a","tvx_version":"b"},)"
       R"("tvx_versions":["v1"]}],"default_toolchain":{"bundle_id":"x"},"default_toolchain":null}])",
       R"(default=none toolchains=[Toolchain { identifier: TvxVersion("b"), tvx_versions: ["v1"] }] others=[])"},
      // Entries of the shape that this program writes, and ones that differ from it in one point each.
      {"the written shape, escapes in texts",
       R"([{"default_toolchain":{"bundle_id":"b2"},"schema":1,"toolchains":[{"identifier":{"tvx_version":)"
       R"("v\u00e91\n"},"tvx_versions":["v\u00e91\n","v\"2"]},{"identifier":{"bundle_id":"b2"},)"
       R"("tvx_versions":[]}]}])",
       "default=ToolchainSelection(BundleId(\"b2\")) toolchains=[Toolchain { identifier: TvxVersion(\"v"
       "\xc3\xa9"
       "1\\n\"), tvx_versions: [\"v"
       "\xc3\xa9"
       "1\\n\", \"v\\\"2\"] }, Toolchain { identifier: BundleId(\"b2\"), tvx_versions: [] }] others=[]"},
      {"a plain entry, then one whose syntax is broken",
       R"([{"schema":1,"toolchains":[]},{"schema":1,"toolchains":[}])",
       "error: Failed to parse toolchains.json / Failed to parse file content as json list. Raw content: "
       R"([{"schema":1,"toolchains":[]},{"schema":1,"toolchains":[}] / expected value at line 1 column 57)"},
      {"a lone surrogate in a version",
       R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":"v1"},)"
       R"("tvx_versions":["\ud800"]}]}])",
       "error: Failed to parse toolchains.json / Failed to parse file content as json list. Raw content: "
       R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":"v1"},"tvx_versions":["\ud800"]}]}] / )"
       "unexpected end of hex escape at line 1 column 86"},
      {"schema given twice, the last one 2", R"([{"schema":1,"toolchains":[],"schema":2}])",
       R"(default=none toolchains=[] others=[{"schema":2,"toolchains":[]}])"},
      {"schema given twice, the last one 1", R"([{"schema":2,"toolchains":[],"schema":1}])",
       "default=none toolchains=[] others=[]"},
      {"schema -0", R"([{"schema":-0,"toolchains":[]}])",
       "error: Failed to parse toolchains.json / Failed to parse {\"schema\":-0.0,\"toolchains\":[]} / "
       "data did not match any variant of untagged enum ToolchainsFileEntry"},
      {"an identifier that is no text",
       R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":1},)"
       R"("tvx_versions":[]}]}])",
       R"(default=none toolchains=[] others=[{"schema":1,"toolchains":[{"identifier":{"tvx_version":1},)"
       R"("tvx_versions":[]}]}])"},
      {"an identifier given twice in a record",
       R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":"a"},"identifier":{"bundle_id":"b"},)"
       R"("tvx_versions":["v1"]}]}])",
       R"(default=none toolchains=[Toolchain { identifier: BundleId("b"), tvx_versions: ["v1"] }] others=[])"},
      {"a version that is no text",
       R"([{"schema":1,"toolchains":[{"identifier":{"tvx_version":"v1"},"tvx_versions":[1]}]}])",
       R"(default=none toolchains=[] others=[{"schema":1,"toolchains":[{"identifier":{"tvx_version":"v1"},)"
       R"("tvx_versions":[1]}]}])"},
      {"toolchains null", R"([{"schema":1,"toolchains":null}])",
       R"(default=none toolchains=[] others=[{"schema":1,"toolchains":null}])"},
      {"a default as a bare name", R"([{"schema":1,"toolchains":[],"default_toolchain":"tvx_version"}])",
       R"(default=none toolchains=[] others=[{"default_toolchain":"tvx_version","schema":1,"toolchains":[]}])"},
      {"an empty default", R"([{"schema":1,"toolchains":[],"default_toolchain":{}}])",
       R"(default=none toolchains=[] others=[{"default_toolchain":{},"schema":1,"toolchains":[]}])"},
      {"another key in the entry", R"([{"schema":1,"toolchains":[],"note":[1,{"a":null}]}])",
       "default=none toolchains=[] others=[]"},
      {"another key holding a lone surrogate", R"([{"schema":1,"toolchains":[],"note":"\udc00"}])",
       "error: Failed to parse toolchains.json / Failed to parse file content as json list. Raw content: "
       R"([{"schema":1,"toolchains":[],"note":"\udc00"}] / lone leading surrogate in hex escape at line 1 )"
       "column 43"},
      {"schema 300", R"([{"schema":1,"toolchains":[]},{"schema":300}])",
       "error: Failed to parse toolchains.json / Failed to parse {\"schema\":300} / data did not match any "
       "variant of untagged enum ToolchainsFileEntry"},
      {"a bare number", "[5]",
       "error: Failed to parse toolchains.json / Failed to parse 5 / data did not match any variant of "
       "untagged enum ToolchainsFileEntry"},
      {"schema as a fraction, keys shown in byte order", R"([{"toolchains":[],"schema":1.0}])",
       "error: Failed to parse toolchains.json / Failed to parse {\"schema\":1.0,\"toolchains\":[]} / data "
       "did "
       "not match any variant of untagged enum ToolchainsFileEntry"},
      {"no schema", R"([{"toolchains":[]}])",
       "error: Failed to parse toolchains.json / Failed to parse {\"toolchains\":[]} / data did not match "
       "any "
       "variant of untagged enum ToolchainsFileEntry"},
      {"only spaces", "   ",
       "error: Failed to parse toolchains.json / Failed to parse file content as json list. Raw content:     "
       "/ EOF while parsing a value at line 1 column 3"},
      {"an object", R"({"schema":1,"toolchains":[]})",
       "error: Failed to parse toolchains.json / Failed to parse file content as json list. Raw content: "
       "{\"schema\":1,\"toolchains\":[]} / invalid type: map, expected a sequence at line 1 column 1"},
      {"text after the array", "[] x",
       "error: Failed to parse toolchains.json / Failed to parse file content as json list. Raw content: [] "
       "x / trailing characters at line 1 column 4"},
      {"a byte-order mark", "\xEF\xBB\xBF[]",
       "error: Failed to parse toolchains.json / Failed to parse file content as json list. Raw content: "
       "\xEF\xBB\xBF[] / expected value at line 1 column 1"},
      {"not UTF-8", "[\"\xff\"]",
       "error: Failed to read file content to string / stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_store(c.text);
    // Calls the inner step directly, without the checks for a missing root or an empty file that
    // the public entry points make first.
    const auto store = lock_and_parse_store(root_, file_);
    EXPECT_EQ(describe(store), c.expected) << c.name;
    if (store) {
      // A store that was parsed under the lock carries its open file, whatever entries it had; the
      // later tests build on this to hold or free the lock.
      EXPECT_TRUE(store->file.has_value()) << c.name;
    }
  }
}

TEST_F(StoreTest, OtherEntriesAreLogged) {
  // The readable entry stands in the middle, so the test shows that the kept ones retain their
  // order around it and that it is not reported itself. `{"schema":1}` has no toolchains and is
  // therefore logged as skipped despite its schema.
  write_store(R"([{"schema":7},{"schema":1,"toolchains":[]},{"schema":1}])");
  // The lambda runs in the forked process, which sees the same files, so the paths captured by
  // reference remain usable there.
  const auto outcome = run_logged([&] { return describe(lock_and_parse_store(root_, file_)); });
  EXPECT_EQ(outcome.result, R"(default=none toolchains=[] others=[{"schema":7}, {"schema":1}])");
  const std::vector<std::string> expected = {
      "TRACE Opening and locking file: " + file_.string(),
      "DEBUG Skipping index with schema: 7",
      "DEBUG Skipping index with schema: 1",
  };
  EXPECT_EQ(outcome.log_lines, expected);
}

// The root exists but the file does not. This step never creates the file; that is left to opening
// for update.
TEST_F(StoreTest, MissingFileCannotBeLocked) {
  fs::create_directories(root_);
  const auto store = lock_and_parse_store(root_, file_);
  ASSERT_FALSE(store);
  EXPECT_EQ(chain_of(store.error()),
            (std::vector<std::string>{"Failed to open & lock toolchains.json",
                                      "Failed to open file: No such file or directory "
                                      "(os error 2)"}));
}

// --- Reading and opening ---

TEST_F(StoreTest, NoRootGivesAnEmptyStoreAndCreatesNothing) {
  // Nothing has been created by the fixture, so the read finds no root. It must give an empty
  // store and one trace line, with no attempt to open a file.
  const auto outcome = run_logged([&] { return describe(read_store(install_dir_)); });
  EXPECT_EQ(outcome.result, "default=none toolchains=[] others=[]");
  EXPECT_EQ(outcome.log_lines, std::vector<std::string>{"TRACE Root directory " + root_.string() +
                                                        " not found, assuming no toolchains are installed"});
  // Checks the install directory and not just the root, since making either would be a side effect
  // of a mere read.
  EXPECT_FALSE(fs::exists(install_dir_));
}

TEST_F(StoreTest, OpeningForUpdateCreatesTheRootAndAnEmptyFile) {
  // The store opened in the other process is dropped there when the lambda returns, so only the
  // created file is left to examine.
  const auto outcome = run_logged([&] { return describe(open_store_for_update(install_dir_)); });
  EXPECT_EQ(outcome.result, "default=none toolchains=[] others=[]");
  EXPECT_TRUE(fs::is_regular_file(file_));
  // Opening creates the file but writes no JSON to it; content comes with a save. An empty file is
  // a valid state and leads to the folder scan.
  EXPECT_EQ(fs::file_size(file_), 0u);
  // The scan lists everything in the root, including `toolchains.json` itself. It is tried as a
  // toolchain folder, its `manifest.json` cannot be read, and so one skip line is expected even
  // though no toolchain exists.
  const std::vector<std::string> expected = {
      "INFO Retrieving toolchains from file " + file_.string(),
      "TRACE Creating toolchains file",
      "TRACE Opening and locking file: " + file_.string(),
      "INFO File " + file_.string() + " empty, reading directory " + root_.string(),
      "INFO Skipping toolchain entry: Failed to read toolchain manifest from `" +
          (file_ / "manifest.json").string() + "`",
  };
  EXPECT_EQ(outcome.log_lines, expected);
}

TEST_F(StoreTest, OnlyAStoreOpenedForUpdateKeepsTheLock) {
  write_store(R"([{"schema":1,"toolchains":[]}])");
  // The returned store is a temporary and is gone after this line; the next check shows that the
  // lock did not outlast the read.
  ASSERT_TRUE(read_store(install_dir_));
  EXPECT_TRUE(other_run_can_lock(file_));
  auto store = open_store_for_update(install_dir_);
  ASSERT_TRUE(store) << store.error().message();
  // The question is put to another run, because a process that already holds the lock could not
  // tell by asking itself.
  EXPECT_FALSE(other_run_can_lock(file_));
  // Assigning an error destroys the store held in the result, and with it the open file that
  // carries the lock. Dropping a store without saving is thus the way to give up an update.
  store = fail("dropped");
  EXPECT_TRUE(other_run_can_lock(file_));
}

TEST_F(StoreTest, SetUpFailures) {
  // The install directory is a file: the root can be neither made nor listed.
  put(install_dir_, "not a folder");
  // Making the root needs the install directory to be a folder; here it is a plain file, so the
  // very first step fails and the chain names the root.
  const auto opened = open_store_for_update(install_dir_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(chain_of(opened.error()),
            (std::vector<std::string>{"Failed to create root directory: " + root_.string(),
                                      "Not a directory (os error 20)"}));

  // The file is a link into a folder that does not exist.
  fs::remove(install_dir_);
  fs::create_directories(root_);
  // The link exists but leads nowhere, so the file counts as missing and is to be created.
  // Creating through the link fails as the target's folder does not exist.
  fs::create_symlink(dir_->path() / "missing" / "toolchains.json", file_);
  const auto created = open_store_for_update(install_dir_);
  ASSERT_FALSE(created);
  EXPECT_EQ(chain_of(created.error()), (std::vector<std::string>{"Failed to create file at " + file_.string(),
                                                                 "No such file or directory (os error 2)"}));
}

TEST_F(StoreTest, RootThatCannotBeListed) {
  // A file where the root should be: it has metadata, the store file has none, and the listing fails.
  put(root_, "not a folder");
  // The root passes as present because a plain file has metadata too. The store file below it
  // cannot be found, so the read falls back to listing the root, and only there does the error
  // appear.
  const auto store = read_store(install_dir_);
  ASSERT_FALSE(store);
  EXPECT_EQ(chain_of(store.error()),
            (std::vector<std::string>{"Failed to read from install directory (" + root_.string() + ")",
                                      "Not a directory (os error 20)"}));
  // A root that is missing is no error for the rebuild.
  const auto none = scan_install_dir(dir_->path() / "missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// --- Saving ---

const char* const kOneToolchainFile =
    "[\n"
    "  {\n"
    "    \"default_toolchain\": {\n"
    "      \"tvx_version\": \"v2.5.0\"\n"
    "    },\n"
    "    \"schema\": 1,\n"
    "    \"toolchains\": [\n"
    "      {\n"
    "        \"identifier\": {\n"
    "          \"tvx_version\": \"v2.5.0\"\n"
    "        },\n"
    "        \"tvx_versions\": [\n"
    "          \"v2.5.0\"\n"
    "        ]\n"
    "      }\n"
    "    ]\n"
    "  }\n"
    "]";

// Sorted because directory order is unspecified. Hidden and temporary names are included, so a
// leftover from a save would show up in the comparison.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StoreTest, SaveWritesTheWrittenForm) {
  // The file does not exist yet, so this starts from an empty store and the saved text is wholly
  // made up of what is added here.
  auto store = open_store_for_update(install_dir_);
  ASSERT_TRUE(store) << store.error().message();
  store->toolchains.push_back(new_toolchain(tvx_version("v2.5.0"), "v2.5.0"));
  store->default_toolchain = ToolchainSelection{tvx_version("v2.5.0")};
  // The store is moved into the save, together with its file and lock. It must not be used
  // afterwards; the next part opens a new one and assigns it to the same variable.
  ASSERT_TRUE(save_store(std::move(*store)));
  // A byte comparison: keys in sorted order, two spaces per level and no newline at the end.
  EXPECT_EQ(read_file(file_), kOneToolchainFile);

  // An empty store.
  store = open_store_for_update(install_dir_);
  ASSERT_TRUE(store);
  // The second open reads back the toolchain saved above, so both fields have to be emptied by
  // hand before the empty form can be tested.
  store->toolchains.clear();
  store->default_toolchain.reset();
  ASSERT_TRUE(save_store(std::move(*store)));
  EXPECT_EQ(read_file(file_),
            "[\n  {\n    \"default_toolchain\": null,\n    \"schema\": 1,\n    \"toolchains\": []\n  }\n]");
}

TEST_F(StoreTest, SaveNormalisesAndIsStable) {
  // Puts the irregular features in one file: odd spacing, unsorted keys, a toolchain record in
  // array form and a key that schema 1 does not know.
  write_store(
      "  [ {\"schema\":2, \"b\": 1.5, \"a\" : [ ], \"c\": {} } ,\n"
      " {\"toolchains\":[[{\"bundle_id\":\"b\"},[\"v1\"]]], \"schema\":1,"
      " \"default_toolchain\":{\"bundle_id\":\"b\"}, \"unknown\": 3} ]  ");
  // The schema 2 entry keeps its keys, now sorted, and comes first. The schema 1 entry is rebuilt
  // from the fields that were read: the array record becomes an object, and `unknown` is gone.
  const char* const expected =
      "[\n"
      "  {\n"
      "    \"a\": [],\n"
      "    \"b\": 1.5,\n"
      "    \"c\": {},\n"
      "    \"schema\": 2\n"
      "  },\n"
      "  {\n"
      "    \"default_toolchain\": {\n"
      "      \"bundle_id\": \"b\"\n"
      "    },\n"
      "    \"schema\": 1,\n"
      "    \"toolchains\": [\n"
      "      {\n"
      "        \"identifier\": {\n"
      "          \"bundle_id\": \"b\"\n"
      "        },\n"
      "        \"tvx_versions\": [\n"
      "          \"v1\"\n"
      "        ]\n"
      "      }\n"
      "    ]\n"
      "  }\n"
      "]";
  // Round 0 turns the irregular text into the written form, and round 1 starts from that form and
  // must reproduce it exactly. A change on the second pass would mean that each update rewrites
  // unrelated content.
  for (int round = 0; round < 2; ++round) {
    auto store = open_store_for_update(install_dir_);
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(save_store(std::move(*store)));
    EXPECT_EQ(read_file(file_), expected) << "round " << round;
  }
}

TEST_F(StoreTest, SaveReplacesTheFileAndReleasesTheLock) {
  write_store("[]");
  // A second name for the old file, to ask about its lock once the save has replaced it.
  const fs::path old_file = dir_->path() / "old-toolchains.json";
  // A hard link names the same underlying file, so it still leads to the old one after
  // `toolchains.json` has been replaced.
  fs::create_hard_link(file_, old_file);
  // The key belongs to the file as it is now; taken after the save it would describe the new one.
  const std::string old_key = lock_key_of(file_);
  auto store = open_store_for_update(install_dir_);
  ASSERT_TRUE(store);
  // Locked under its second name too, which shows that the lock belongs to the file and not to the
  // path.
  EXPECT_FALSE(other_run_can_lock(old_file));
  store->toolchains.push_back(new_toolchain(bundle_id("a1b2c3d4e5"), "v1"));
  ASSERT_TRUE(save_store(std::move(*store)));
  // A different key under the same name means that a new file took the old one's place and the old
  // one was not written over. A reader then sees either the old or the new text in full.
  EXPECT_NE(lock_key_of(file_), old_key);
  // The old file must be free as well, because a run that was waiting is blocked on it and not on
  // the replacement.
  EXPECT_TRUE(other_run_can_lock(old_file));
  EXPECT_TRUE(other_run_can_lock(file_));
  // The new content has to be written somewhere before it replaces the old; no such helper file
  // may remain in the root, where a scan would take it for a candidate.
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"toolchains.json"});
  const auto reread = read_store(install_dir_);
  EXPECT_EQ(
      describe(reread),
      R"(default=none toolchains=[Toolchain { identifier: BundleId("a1b2c3d4e5"), tvx_versions: ["v1"] }] )"
      "others=[]");
}

TEST_F(StoreTest, SaveFailures) {
  write_store("[]");
  auto store = open_store_for_update(install_dir_);
  ASSERT_TRUE(store);
  // The byte 0xFF never occurs in UTF-8, so this version cannot become JSON. It is the second
  // byte, which is why the cause names index 1.
  store->toolchains.push_back(new_toolchain(tvx_version("v1"), "v\xff"));
  store->default_toolchain = ToolchainSelection{tvx_version("v1")};
  // The conversion to text fails before the file is touched, so the old content must still be
  // there below.
  const auto saved = save_store(std::move(*store));
  ASSERT_FALSE(saved);
  EXPECT_EQ(chain_of(saved.error()),
            (std::vector<std::string>{"Failed to convert to json: V1 {\n"
                                      "    schema: 1,\n"
                                      "    toolchains: [\n"
                                      "        Toolchain { identifier: TvxVersion(\"v1\"), tvx_versions: "
                                      "[\"v\\xff\"] },\n"
                                      "    ],\n"
                                      "    default_toolchain: Some(ToolchainSelection(TvxVersion(\"v1\"))),\n"
                                      "}",
                                      "invalid UTF-8 byte at index 1: 0xFF"}));
  EXPECT_EQ(read_file(file_), "[]");
  // The failed save consumed the store and so freed the lock; a caller that wants another try has
  // to open the store again.
  EXPECT_TRUE(other_run_can_lock(file_));

  // A store from a plain read holds no lock, and saving it could overwrite another run's update.
  // The save therefore refuses it with an internal error.
  auto snapshot = read_store(install_dir_);
  ASSERT_TRUE(snapshot);
  const auto refused = save_store(std::move(*snapshot));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "internal error: the toolchains store was not opened for update");

  // The wrapper is called directly with an invented cause, since a write that fails halfway is
  // hard to bring about in a test. Its message holds the entries in the indented form, so the lost
  // content can be read from the error.
  const nlohmann::json entries = nlohmann::json::parse(R"([{"schema":2}])");
  EXPECT_EQ(chain_of(context_store_write(Error("disk full"), entries)),
            (std::vector<std::string>{
                "Failed to write json object to toolchains.json: [\n  {\n    \"schema\": 2\n  "
                "}\n]",
                "disk full"}));
}

// --- Records and their operations ---

TEST(Toolchain, DebugForm) {
  // Texts are quoted with inner quotes escaped, and an empty list stays `[]`. Errors and log lines
  // elsewhere embed this form, so a change here alters them too.
  EXPECT_EQ(debug_toolchain(Toolchain{tvx_version("v2.5.0"), {"v2.5.0", "a\"b"}}),
            R"(Toolchain { identifier: TvxVersion("v2.5.0"), tvx_versions: ["v2.5.0", "a\"b"] })");
  EXPECT_EQ(debug_toolchain(Toolchain{bundle_id("x"), {}}),
            R"(Toolchain { identifier: BundleId("x"), tvx_versions: [] })");
}

TEST(Toolchain, AddVersion) {
  struct Case {
    std::vector<std::string> before;
    std::string added;
    // On success this is the number of versions after adding, not the position of the new one:
    // `v10.0` added to one version gives 2 although it lands first.
    Result<std::size_t> expected;
    std::vector<std::string> after;
  };
  // Byte order is not version order: `v10.0` sorts before `v2.0` because `1` is less than `2`.
  // Likewise `V1` comes before `a`, and the two-byte letter starting with 0xC3 comes after `z`,
  // which is 0x7A.
  const Case cases[] = {
      {{"v2.0"}, "v10.0", 2, {"v10.0", "v2.0"}},
      {{"v2.5.0"}, "v2.5.0", fail("Version already there"), {"v2.5.0"}},
      // A list read from the file is taken unchanged; adding sorts the whole list by bytes.
      {{"v3", "v1"}, "v2", 3, {"v1", "v2", "v3"}},
      {{}, "b", 1, {"b"}},
      {{"V1", "v1"}, "a", 3, {"V1", "a", "v1"}},
      {{"\xc3\xa9"}, "z", 2, {"z", "\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    // The identifier plays no part in adding; a fixed one is enough.
    Toolchain toolchain{tvx_version("t"), c.before};
    const auto added = add_version(toolchain, c.added);
    EXPECT_EQ(added.has_value(), c.expected.has_value()) << c.added;
    if (added && c.expected) {
      EXPECT_EQ(*added, *c.expected);
    }
    if (!added && !c.expected) {
      EXPECT_EQ(added.error().message(), c.expected.error().message());
      // The refusal of a duplicate is a plain error with nothing beneath it, so its message is the
      // whole chain.
      EXPECT_EQ(added.error().cause(), nullptr);
    }
    // Checked in both outcomes: a refused version must leave the list exactly as it was, with
    // neither a second entry nor a new order.
    EXPECT_EQ(toolchain.tvx_versions, c.after) << c.added;
  }
  EXPECT_EQ(new_toolchain(bundle_id("b"), "v1"), (Toolchain{bundle_id("b"), {"v1"}}));
}

TEST(Toolchain, FindByVersionAndByIdentifier) {
  ToolchainsStore store;
  // The text `v1` appears as a bundle id twice, as a tag and as a version, so a search that mixes
  // these up would return the wrong record.
  store.toolchains = {
      Toolchain{bundle_id("v1"), {"v0", "v1"}},
      Toolchain{tvx_version("v1"), {"v1"}},
      Toolchain{bundle_id("v1"), {"v2"}},
  };
  // The first toolchain in store order that lists the version wins, even though the second one is
  // named after it.
  EXPECT_EQ(find_toolchain_by_version(store, "v1"), &store.toolchains[0]);
  EXPECT_EQ(find_toolchain_by_version(store, "v2"), &store.toolchains[2]);
  // Versions are compared whole; a common beginning such as `v` is no match.
  EXPECT_EQ(find_toolchain_by_version(store, "v"), nullptr);
  // Kind and text must both agree, so the bundle id `v1` at index 0 is passed over. The results
  // point into `store.toolchains` and hold only as long as that vector is not changed.
  EXPECT_EQ(find_toolchain_by_identifier(store, tvx_version("v1")), &store.toolchains[1]);
  EXPECT_EQ(find_toolchain_by_identifier(store, bundle_id("v1")), &store.toolchains[0]);
  EXPECT_EQ(find_toolchain_by_identifier(store, bundle_id("v2")), nullptr);
  // Searching through a const reference must work too, for stores that are only read.
  const ToolchainsStore& read_only = store;
  EXPECT_EQ(find_toolchain_by_version(read_only, "v0"), &store.toolchains[0]);
}

TEST(Toolchain, FolderTextIsTheJoinedPath) {
  const Toolchain toolchain{bundle_id("a1b2c3d4e5"), {}};
  // The text form builds the path as a string and has to agree with `std::filesystem` joining on
  // where a slash belongs. The odd cases are a trailing slash, doubled slashes, the bare root and
  // the empty path.
  for (const char* const install_dir : {"/opt/tvx", "/opt/tvx/", "relative", "/", "a//b", ""})
    EXPECT_EQ(toolchain_dir_text(toolchains_root(install_dir), toolchain).value(),
              toolchain_dir(install_dir, toolchain).value().native())
        << install_dir;
  // The separator is added only if the root is not empty and does not end in one: `/t` and `/t/`
  // both give `/t/a1b2c3d4e5`, while the empty root gives just `a1b2c3d4e5`.
  for (const char* const root : {"", "/", "/t/", "/t", "t//"})
    EXPECT_EQ(toolchain_dir_text(root, toolchain).value(), (fs::path(root) / "a1b2c3d4e5").native()) << root;
  // The string form must not bypass the check of the identifier that the path form makes.
  EXPECT_EQ(toolchain_dir_text("/t", Toolchain{tvx_version(".."), {}}).error().message(),
            R"(Identifier TvxVersion("..") cannot name a toolchain folder)");
}

TEST(Toolchain, FoldersOnlyFromPlainComponents) {
  const fs::path install_dir = "/opt/tvx";
  EXPECT_EQ(toolchain_dir(install_dir, Toolchain{bundle_id("a1b2c3d4e5"), {}}).value(),
            fs::path("/opt/tvx/toolchains/a1b2c3d4e5"));
  EXPECT_EQ(toolchain_dir(install_dir, Toolchain{tvx_version("v2.5.0"), {}}).value(),
            fs::path("/opt/tvx/toolchains/v2.5.0"));
  // An identifier is used as a single folder name, so empty text, the dot names, a slash and a NUL
  // byte are all refused. The NUL case passes its length of 3, because a conversion from a plain
  // literal would stop after `a`.
  const std::pair<std::string, const char*> refused[] = {
      {"", R"(TvxVersion(""))"},       {".", R"(TvxVersion("."))"},
      {"..", R"(TvxVersion(".."))"},   {"../x", R"(TvxVersion("../x"))"},
      {"a/b", R"(TvxVersion("a/b"))"}, {std::string("a\0b", 3), R"(TvxVersion("a\0b"))"},
  };
  for (const auto& [text, shown] : refused) {
    const Toolchain toolchain{tvx_version(text), {"v1"}};
    const auto dir = toolchain_dir(install_dir, toolchain);
    ASSERT_FALSE(dir) << shown;
    EXPECT_EQ(dir.error().message(), fmt::format("Identifier {} cannot name a toolchain folder", shown));
    ToolchainsStore store;
    // The bad record comes second, behind a good one. The list must fail as a whole instead of
    // returning the rows gathered so far.
    store.toolchains = {Toolchain{tvx_version("v0"), {"v0"}}, toolchain};
    const auto list = list_by_version(install_dir, std::move(store));
    ASSERT_FALSE(list) << shown;
    EXPECT_EQ(list.error().message(), dir.error().message());
  }
}

TEST(Toolchain, VersionReducedReading) {
  struct Case {
    std::string text;
    const char* expected;  // "name version" or the error
  };
  // Accepts an object with further keys or an array of exactly two texts. Columns point at the
  // byte where reading stopped: `{"name":"n"}` has 12 bytes and the missing field is noticed at
  // the closing brace, column 12. The text with a NUL byte needs its length spelled out, and the
  // fault is found at that byte, column 11.
  const Case cases[] = {
      {R"({"name":"quendal-toolchain-manager","version":"0.14.1","commit_hash":"abc","dependencies":null})",
       "quendal-toolchain-manager 0.14.1"},
      {R"(["tool","1.0"])", "tool 1.0"},
      {" {\"version\":\"2\",\"name\":\"n\"}\n\t\r ", "n 2"},
      {R"({"name":"n"})", "missing field `version` at line 1 column 12"},
      {R"({"version":"1"})", "missing field `name` at line 1 column 15"},
      {R"({"name":1,"version":"1"})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"(["tool"])", "invalid length 1, expected struct VersionReduced with 2 elements at line 1 column 8"},
      {R"("x")", "invalid type: string \"x\", expected struct VersionReduced at line 1 column 3"},
      {R"({"name":"n","version":"1"} x)", "trailing characters at line 1 column 28"},
      {R"({"name":"n","name":"m","version":"1"})", "duplicate field `name` at line 1 column 18"},
      {"\xEF\xBB\xBF{\"name\":\"n\",\"version\":\"1\"}", "expected value at line 1 column 1"},
      {std::string("{\"name\":\"n\0\",\"version\":\"1\"}", 26),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto reduced = parse_version_reduced(c.text);
    // Success and failure are reduced to one text, so a case that unexpectedly succeeds shows its
    // name and version against the expected error.
    EXPECT_EQ(reduced ? reduced->name + " " + reduced->version : reduced.error().message(), c.expected)
        << c.text;
  }
}

// --- The list ---

TEST(ToolchainList, ByToolchainText) {
  struct Case {
    const char* name;
    ByToolchain list;
    style::Colors colors;
    std::string expected;
  };
  // The first column is as wide as the longest identifier or the header, whichever is longer: `v1`
  // is padded to the 9 characters of `Toolchain`, and a 12-character identifier widens the header
  // by 3. Bold codes go around the padded header, so they do not disturb the alignment. The star
  // needs kind and text to match the default, which leaves the bundle id `v1` unmarked. An empty
  // list prints no header.
  const Case cases[] = {
      {"empty", ByToolchain{}, style::Colors::On, ""},
      {"short identifiers: the header's width",
       ByToolchain{ToolchainSelection{tvx_version("v1")},
                   {Toolchain{tvx_version("v1"), {"v1"}}, Toolchain{bundle_id("v1"), {"v1", "v1.1"}},
                    Toolchain{tvx_version("abc"), {}}}},
       style::Colors::Off,
       "  Toolchain  Versions\n"
       "* v1         [ v1 ]\n"
       "  v1         [ v1  v1.1 ]\n"
       "  abc        []\n"},
      {"a long identifier, a bundle-id default, bold headers",
       ByToolchain{ToolchainSelection{bundle_id("a1b2c3d4e5xy")},
                   {Toolchain{tvx_version("abc"), {"v2"}}, Toolchain{bundle_id("a1b2c3d4e5xy"), {"v3"}}}},
       style::Colors::On,
       "  \x1b[1mToolchain   \x1b[0m  \x1b[1mVersions\x1b[0m\n"
       "  abc           [ v2 ]\n"
       "* a1b2c3d4e5xy  [ v3 ]\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_toolchain_list(ToolchainList(c.list), c.colors), c.expected) << c.name;
}

TEST(ToolchainList, ByVersionRowsAndText) {
  ToolchainsStore store;
  store.default_toolchain = ToolchainSelection{tvx_version("v1.1")};
  // `bb` serves no version and so yields no row. `v1.1` is served twice and yields two, one per
  // toolchain.
  store.toolchains = {
      Toolchain{tvx_version("v1"), {"v1.1", "v1"}},
      Toolchain{bundle_id("bb"), {}},
      Toolchain{bundle_id("cc"), {"v2.5.0-rc1", "v1.1"}},
  };
  const auto list = list_by_version("/opt/tvx", std::move(store));
  ASSERT_TRUE(list);
  // `std::get` throws if the list is of the other kind, which would fail the test here and not
  // further on.
  const auto& by_version = std::get<ByVersion>(*list);
  EXPECT_EQ(by_version.default_toolchain, ToolchainSelection{tvx_version("v1.1")});
  // Rows follow store order and the order inside each record; nothing is sorted. The star marks
  // every row with the default version, hence both `v1.1` rows.
  EXPECT_EQ(display_toolchain_list(*list, style::Colors::Off),
            "  Version     Toolchain\n"
            "* v1.1        /opt/tvx/toolchains/v1\n"
            "  v1          /opt/tvx/toolchains/v1\n"
            "  v2.5.0-rc1  /opt/tvx/toolchains/cc\n"
            "* v1.1        /opt/tvx/toolchains/cc\n");
  // The JSON carries only path and version. The default is not part of it, though the text form
  // shows it with a star.
  EXPECT_EQ(serialize_toolchain_list(*list).value().dump(),
            R"({"toolchains":[{"path":"/opt/tvx/toolchains/v1","tvx_version":"v1.1"},)"
            R"({"path":"/opt/tvx/toolchains/v1","tvx_version":"v1"},)"
            R"({"path":"/opt/tvx/toolchains/cc","tvx_version":"v2.5.0-rc1"},)"
            R"({"path":"/opt/tvx/toolchains/cc","tvx_version":"v1.1"}]})");

  struct Case {
    const char* name;
    ByVersion list;
    std::string expected;
  };
  // A default that is a bundle id marks no row here, even when its text equals a version, as in
  // the second case. An invalid byte in a path is shown as the replacement character, bytes EF BF
  // BD, so the text output does not fail.
  const Case cases[] = {
      {"empty", ByVersion{ToolchainSelection{tvx_version("v1")}, {}}, ""},
      {"short versions: the header's width; a bundle-id default marks nothing",
       ByVersion{ToolchainSelection{bundle_id("v1")}, {VersionPath{"v1", "/t/v1"}}},
       "  Version  Toolchain\n"
       "  v1       /t/v1\n"},
      {"a path that is not UTF-8", ByVersion{std::nullopt, {VersionPath{"v1", "/t/\xff"}}},
       "  Version  Toolchain\n"
       "  v1       /t/\xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_toolchain_list(ToolchainList(c.list), style::Colors::Off), c.expected) << c.name;
  EXPECT_EQ(display_toolchain_list(ToolchainList(cases[1].list), style::Colors::On),
            "  \x1b[1mVersion\x1b[0m  \x1b[1mToolchain\x1b[0m\n"
            "  v1       /t/v1\n");
}

TEST(ToolchainList, JsonForms) {
  // The default is set on purpose, to show that this form leaves it out as well.
  const ToolchainList by_toolchain =
      ByToolchain{ToolchainSelection{tvx_version("v1")},
                  {Toolchain{tvx_version("v1"), {"v1", "v0"}}, Toolchain{bundle_id("b"), {}}}};
  EXPECT_EQ(json_form(by_toolchain).value().dump(),
            R"({"toolchains":[{"identifier":{"tvx_version":"v1"},"tvx_versions":["v1","v0"]},)"
            R"({"identifier":{"bundle_id":"b"},"tvx_versions":[]}]})");
  // Both kinds of list give the same JSON when empty, so a reader of the output cannot tell them
  // apart in that case.
  EXPECT_EQ(json_form(ToolchainList(ByVersion{})).value().dump(), R"({"toolchains":[]})");
  EXPECT_EQ(json_form(ToolchainList(ByToolchain{})).value().dump(), R"({"toolchains":[]})");

  // JSON is stricter than the text form: the byte 0xFF that was replaced there makes the
  // conversion fail here, because a replaced path would no longer name the folder.
  const auto bad = json_form(ToolchainList(ByVersion{std::nullopt, {VersionPath{"v1", "/t/\xff"}}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(serialize_version_path(VersionPath{"v1", "/t/\xff"}).error().message(),
            "path contains invalid UTF-8 characters");
}

TEST(ToolchainList, TheJsonFormWrittenDirectlyIsTheTextOfItsValue) {
  // Includes empty lists, a version with a quote that needs escaping, and a toolchain without
  // versions, the places where a hand-written writer could most easily differ from the library's
  // value.
  const ToolchainList lists[] = {
      ByVersion{},
      ByToolchain{},
      ByVersion{ToolchainSelection{tvx_version("v1")},
                {VersionPath{"v1", "/t/v1"}, VersionPath{"v0", "/t/v1"}, VersionPath{"v\"2", "/t/a b"}}},
      ByToolchain{ToolchainSelection{tvx_version("v1")},
                  {Toolchain{tvx_version("v1"), {"v1", "v0"}}, Toolchain{bundle_id("b"), {}}}},
  };
  for (const json_text::Style style : {json_text::Style::Compact, json_text::Style::Pretty}) {
    for (const ToolchainList& list : lists) {
      // Two ways lead to the same text: building a JSON value and printing it, and writing
      // straight into a string. The first serves as the reference for the second.
      std::string expected;
      ASSERT_TRUE(json_text::append_value(expected, json_form(list).value(), style));
      // The check goes first so that a list that cannot be expressed is found before any text has
      // been written; a failure halfway would leave a partial document.
      ASSERT_TRUE(check_json_form(list));
      std::string written;
      json_text::Writer writer(written, style);
      ASSERT_TRUE(write_json_form(writer, list));
      EXPECT_EQ(written, expected);
    }
  }
  // The check refuses what the value refuses, with its message.
  const ToolchainList bad =
      ByVersion{std::nullopt, {VersionPath{"v1", "/t/v1"}, VersionPath{"v1", "/t/\xff"}}};
  // The invalid path is in the second row, so the check has to look beyond the first one. Its
  // message is compared with that of the value form, to keep both in step.
  const Result<void> checked = check_json_form(bad);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), json_form(bad).error().message());
}

// --- The rebuild from the folders ---

const char* const kBundler =
    R"({"name":"bundler","version":"1.0.0","commit_hash":"0123456789abcdef0123456789abcdef01234567",)"
    R"("commit_date":"2024-01-01","host":"x86_64-unknown-linux-gnu",)"
    R"("build_timestamp":"2024-01-01T00:00:00.000000Z","classification":null,"dependencies":null})";
// Has more keys than the reader uses; only the name and version reach the log line.
const char* const kManagerVersion =
    R"({"name":"quendal-toolchain-manager","version":"0.14.1","commit_hash":"abc","commit_date":"2024-01-01",)"
    R"("host":"x86_64-unknown-linux-gnu","build_timestamp":"t","classification":null,"dependencies":null})";

// A toolchain folder whose manifest serves the tag `version`, with `bundle` as its bundle id (JSON).
void make_toolchain_folder(const fs::path& folder, std::string_view version, std::string_view bundle = "null",
                           std::optional<std::string_view> manager_version = kManagerVersion) {
  // `version` is put between quotes here, whereas `bundle` is raw JSON: pass `null` or a text with
  // its own quotes. `null` makes the version tag the toolchain's identifier, any text the bundle
  // id.
  put(folder / "manifest.json",
      fmt::format(R"({{"tvx_version":{{"tag":"{}","type":"tag"}},"bundle_id":{},"tvx_repo_url":"https://x",)"
                  R"("toolchain_bundler":{}}})",
                  version, bundle, kBundler));
  // No value leaves the file out altogether, which is different from an empty or broken text;
  // callers use both.
  if (manager_version)
    put(folder / ".manager-version", *manager_version);
}

TEST_F(StoreTest, RebuildFromTheFoldersOfAnEmptyFile) {
  make_toolchain_folder(root_ / "v2.5.0", "v2.5.0");
  // Named after a version, but the manifest's bundle id names the toolchain.
  make_toolchain_folder(root_ / "v3.0.0", "v3.0.0", R"("a1b2c3d4e5")", "{garbled");
  // A folder without a manifest, as an example of something in the root that is no toolchain and
  // has to be skipped without failing the scan.
  fs::create_directories(root_ / "broken");
  // The file exists but is empty, the state in which the store is rebuilt from the folders.
  write_store("");

  std::vector<std::string> expected_lines = {
      "INFO Retrieving toolchains from file " + file_.string(),
      "TRACE Opening and locking file: " + file_.string(),
      "INFO File " + file_.string() + " empty, reading directory " + root_.string(),
  };
  std::vector<std::string> expected_toolchains;
  // The scan's order is that of the directory, which is unspecified, so the expectation is built
  // by walking the same folder. Sorting here would break the comparison, as the log lines and
  // toolchains have to come in the scan's own order.
  for (const auto& entry : fs::directory_iterator(root_)) {
    const fs::path p = entry.path();
    const std::string name = p.filename().string();
    if (name == "v2.5.0") {
      expected_lines.push_back("INFO Opened toolchain v2.5.0 from " + p.string());
      expected_lines.push_back(
          "INFO The toolchain was installed by quendal-toolchain-manager version 0.14.1");
      expected_toolchains.push_back(
          R"(Toolchain { identifier: TvxVersion("v2.5.0"), tvx_versions: ["v2.5.0"] })");
      expected_lines.push_back("INFO Found toolchain entry: " + expected_toolchains.back());
    } else if (name == "v3.0.0") {
      expected_lines.push_back("INFO Opened toolchain v3.0.0 from " + p.string());
      // The unreadable version file costs only a warning; the toolchain is still found right after
      // it. In `{garbled` the fault is at the second byte, hence column 2.
      expected_lines.push_back("WARN Failed to read toolchain manager version file: Failed to parse " +
                               (p / ".manager-version").string() +
                               ": key must be a string at line 1 column 2");
      expected_toolchains.push_back(
          R"(Toolchain { identifier: BundleId("a1b2c3d4e5"), tvx_versions: ["v3.0.0"] })");
      expected_lines.push_back("INFO Found toolchain entry: " + expected_toolchains.back());
    } else {
      // "broken" and toolchains.json itself.
      expected_lines.push_back("INFO Skipping toolchain entry: Failed to read toolchain manifest from `" +
                               (p / "manifest.json").string() + "`");
    }
  }
  // Read in another process to collect the log, while the files stay in place for the checks that
  // follow.
  const auto outcome = run_logged([&] { return describe(read_store(install_dir_)); });
  EXPECT_EQ(outcome.result,
            fmt::format("default=none toolchains=[{}] others=[]", fmt::join(expected_toolchains, ", ")));
  EXPECT_EQ(outcome.log_lines, expected_lines);
  // Reading writes nothing.
  EXPECT_EQ(read_file(file_), "");

  // The same list without the file, and without its lock.
  fs::remove(file_);
  // With the file gone but the root still there, the read goes straight to the folders. Its skip
  // lines differ, as `toolchains.json` is no longer listed, so only the result is compared in
  // full.
  const auto missing = run_logged([&] { return describe(read_store(install_dir_)); });
  EXPECT_EQ(missing.result, outcome.result);
  // Asserted before indexing, since a shorter list would make the next line read past the end.
  ASSERT_GE(missing.log_lines.size(), 2u);
  EXPECT_EQ(missing.log_lines[1], "TRACE File " + file_.string() + " not found, reading directory");
  // Unlike opening for update, reading does not bring the file back.
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(StoreTest, ManagerVersionFileOnlyWarns) {
  const fs::path folder = root_ / "t";
  const fs::path version_file = folder / ".manager-version";
  struct Case {
    const char* name;
    // Puts the version file, or something else of that name, into a folder that has none yet.
    std::function<void()> prepare;
    std::string line;
  };
  // A folder and a FIFO are refused as not regular. For the FIFO this matters beyond the message:
  // a plain blocking open for reading would wait for a writer that never comes, and the test would
  // hang.
  const Case cases[] = {
      {"an object with other keys", [&] { put(version_file, kManagerVersion); },
       "INFO The toolchain was installed by quendal-toolchain-manager version 0.14.1"},
      {"an array of the two", [&] { put(version_file, R"(["tool", "9"])"); },
       "INFO The toolchain was installed by tool version 9"},
      {"missing", [] {},
       "WARN Failed to read toolchain manager version file: Failed to open " + version_file.string() +
           ": No such file or directory (os error 2)"},
      {"without a version", [&] { put(version_file, R"({"name":"tool"})"); },
       "WARN Failed to read toolchain manager version file: Failed to parse " + version_file.string() +
           ": missing field `version` at line 1 column 15"},
      {"a folder", [&] { fs::create_directories(version_file); },
       "WARN Failed to read toolchain manager version file: Failed to open " + version_file.string() +
           ": not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(version_file.c_str(), 0644), 0); },
       "WARN Failed to read toolchain manager version file: Failed to open " + version_file.string() +
           ": not a regular file"},
  };
  for (const auto& c : cases) {
    // The whole folder goes, because a version file turned into a folder or FIFO by the previous
    // case could not simply be written over.
    fs::remove_all(folder);
    // Passing no manager version leaves the choice to `prepare` alone.
    make_toolchain_folder(folder, "v1", "null", std::nullopt);
    c.prepare();
    const auto outcome = run_logged([&] {
      auto toolchain = read_installed_toolchain(folder);
      return toolchain ? debug_toolchain(*toolchain) : toolchain.error().message();
    });
    // The same toolchain is expected in all cases: what is wrong with the version file shows in
    // the log only.
    EXPECT_EQ(outcome.result, R"(Toolchain { identifier: TvxVersion("v1"), tvx_versions: ["v1"] })")
        << c.name;
    EXPECT_EQ(outcome.log_lines,
              (std::vector<std::string>{"INFO Opened toolchain v1 from " + folder.string(), c.line}))
        << c.name;
  }
}

TEST_F(StoreTest, ToolchainFilesThatCannotBeRead) {
  const fs::path folder = root_ / "t";
  // An empty folder: both files are missing, and each reader must name its own file and purpose in
  // the chain.
  fs::create_directories(folder);
  const auto toolchain = read_installed_toolchain(folder);
  ASSERT_FALSE(toolchain);
  // Three levels: which file was wanted, what was attempted, and the system's reason. The scan's
  // log line uses just the first.
  EXPECT_EQ(chain_of(toolchain.error()),
            (std::vector<std::string>{
                "Failed to read toolchain manifest from `" + (folder / "manifest.json").string() + "`",
                "Failed to open file for reading the toolchain manifest",
                "No such file or directory (os error 2)"}));
  const auto environment = read_toolchain_environment(folder);
  ASSERT_FALSE(environment);
  EXPECT_EQ(chain_of(environment.error()),
            (std::vector<std::string>{
                "Failed to read toolchain environment from `" + (folder / "environment.json").string() + "`",
                "Failed to open file for reading the toolchain environment",
                "No such file or directory (os error 2)"}));

  put(folder / "environment.json", R"({"env_vars":[{"type":"string","key":"A","value":"1"}]})");
  const auto read = read_toolchain_environment(folder);
  ASSERT_TRUE(read) << read.error().message();
  // The environment remembers the folder it was read from, here the one passed in and not
  // something stated in the file.
  EXPECT_EQ(read->toolchain_dir, folder);
  ASSERT_EQ(read->environment.env_vars.size(), 1u);
  // `get_if` gives null when the entry was read as another kind of variable, so it must be checked
  // before its fields are used.
  const auto* value = std::get_if<metadata::ValueVariable>(&read->environment.env_vars[0]);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->key, "A");
  EXPECT_EQ(value->value, "1");
}

// --- Runs at once ---

TEST_F(StoreTest, AnotherRunWaitsForAnUpdateAndSeesWhatWasSaved) {
  struct Case {
    const char* name;
    // Executed in the other process; its returned text is the only thing that the test can
    // compare.
    std::function<std::string()> other;
    const char* sent;
  };
  // A local copy, so that the lambdas can capture the path by value instead of reaching into the
  // fixture.
  const fs::path install_dir = install_dir_;
  const Case cases[] = {
      {"a reader", [install_dir] { return describe(read_store(install_dir)); },
       R"(default=ToolchainSelection(TvxVersion("v1")) toolchains=[Toolchain { identifier: TvxVersion("v1"), )"
       R"(tvx_versions: ["v1"] }] others=[{"schema":9}])"},
      {"an updater",
       [install_dir] {
         auto store = open_store_for_update(install_dir);
         if (!store)
           return store.error().message();
         const std::string seen = describe(*store);
         // `at` throws on an empty list, so if the other run had read the store before the save,
         // it could not get past this line with a false success.
         auto added = add_version(store->toolchains.at(0), "v0");
         auto saved = save_store(std::move(*store));
         return seen + (added && saved ? " saved" : " failed");
       },
       R"(default=ToolchainSelection(TvxVersion("v1")) toolchains=[Toolchain { identifier: TvxVersion("v1"), )"
       R"(tvx_versions: ["v1"] }] others=[{"schema":9}] saved)"},
  };
  for (const auto& c : cases) {
    // Each case starts from the same store, so the reader's turn leaves nothing for the updater to
    // trip over. The schema 9 entry has to survive all saves.
    write_store(R"([{"schema":9},{"schema":1,"toolchains":[]}])");
    // Must be read before the save, which replaces the file: the other run waits on the one that
    // is there now.
    const std::string key = lock_key_of(file_);
    auto store = open_store_for_update(install_dir_);
    ASSERT_TRUE(store) << store.error().message();
    // Started only while the lock is held here; the other way round, it could read the store
    // before the update and never block.
    OtherRun other(c.other);
    // Makes the overlap certain instead of likely, since the changes below are made only after the
    // other run is seen waiting.
    ASSERT_TRUE(wait_until_blocked(key)) << c.name;
    // Changed and saved while the other run waits; it must see all of it once it gets the lock.
    store->toolchains.push_back(new_toolchain(tvx_version("v1"), "v1"));
    store->default_toolchain = ToolchainSelection{tvx_version("v1")};
    ASSERT_TRUE(save_store(std::move(*store)));
    EXPECT_EQ(other.finish().result, c.sent) << c.name;
  }
  // The updater comes last, so the file holds both changes: `v1` saved by this process and `v0`
  // added on top by the other. Had it written back an older copy, `v1` would be missing.
  EXPECT_EQ(
      describe(read_store(install_dir_)),
      R"(default=ToolchainSelection(TvxVersion("v1")) toolchains=[Toolchain { identifier: TvxVersion("v1"), )"
      R"(tvx_versions: ["v0", "v1"] }] others=[{"schema":9}])");
}

#ifdef QUENDAL_STORE_UPDATE_DRIVER
// Starts the update driver with `args`; gives its process id.
pid_t spawn_driver(const std::vector<std::string>& args) {
  // The driver's path comes from a build definition and doubles as the first argument. `full` owns
  // the texts that `argv` points into, so it must not be changed once the pointers have been
  // collected.
  std::vector<std::string> full = {QUENDAL_STORE_UPDATE_DRIVER};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : full)
    argv.push_back(arg.data());
  // `posix_spawn` finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

TEST_F(StoreTest, ConcurrentUpdatesAreNeitherLostNorTorn) {
  // Each round makes 8 times 3 runs of updates, so after 20 rounds the shared toolchain should
  // hold 480 versions and each worker's own 60.
  constexpr int kWorkers = 8;
  constexpr int kRounds = 20;
  constexpr int kUpdates = 3;
  for (int round = 0; round < kRounds; ++round) {
    // All workers of a round are started before the first is waited for, so that their updates
    // compete for the lock.
    std::vector<pid_t> pids;
    for (int worker = 0; worker < kWorkers; ++worker)
      pids.push_back(spawn_driver(
          {install_dir_.string(), std::to_string(worker), std::to_string(round), std::to_string(kUpdates)}));
    for (const pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A worker that crashed or reported failure ends the test here; otherwise its missing
      // versions would look like a lost update.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }

    const auto store = read_store(install_dir_);
    ASSERT_TRUE(store) << describe(store);
    // One toolchain per worker plus the shared one, 9 in all. More would mean that two workers
    // each created a record for the same identifier.
    ASSERT_EQ(store->toolchains.size(), static_cast<std::size_t>(kWorkers + 1)) << "round " << round;
    std::set<std::string> shared_expected;
    for (int worker = 0; worker < kWorkers; ++worker) {
      std::set<std::string> own_expected;
      // The store is not reset between rounds, so versions from round 0 up to the present one are
      // expected. A loss that shows late is caught together with its round number.
      for (int r = 0; r <= round; ++r) {
        for (int u = 0; u < kUpdates; ++u) {
          own_expected.insert(fmt::format("r{}-u{}", r, u));
          // The worker number is part of the shared names, so no two workers add the same version
          // and a duplicate cannot hide a lost one.
          shared_expected.insert(fmt::format("w{}-r{}-u{}", worker, r, u));
        }
      }
      const Toolchain* own = find_toolchain_by_identifier(*store, bundle_id(fmt::format("w{}", worker)));
      ASSERT_NE(own, nullptr) << "round " << round;
      EXPECT_EQ(std::set<std::string>(own->tvx_versions.begin(), own->tvx_versions.end()), own_expected);
      // The sets alone would not notice a version listed twice; equal sizes rule that out.
      EXPECT_EQ(own->tvx_versions.size(), own_expected.size());
    }
    const Toolchain* shared = find_toolchain_by_identifier(*store, tvx_version("shared"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(std::set<std::string>(shared->tvx_versions.begin(), shared->tvx_versions.end()),
              shared_expected);
    EXPECT_EQ(shared->tvx_versions.size(), shared_expected.size());
    ASSERT_TRUE(store->default_toolchain.has_value());
    // Which worker saved last is not determined, so only the kind of the default is checked and
    // not its text.
    EXPECT_EQ(store->default_toolchain->identifier.kind, identifiers::IdentifierKind::BundleId);
    // Whole files only: nothing but the store in the root, in its written form.
    EXPECT_EQ(names_in(root_), std::vector<std::string>{"toolchains.json"});
    // Printing the store that was read must give the file's exact bytes, so a file mixed from two
    // saves or cut short would be noticed.
    EXPECT_EQ(read_file(file_), store_file_text(*store).value());
  }
}
#endif

}  // namespace
}  // namespace quendal::sdk
