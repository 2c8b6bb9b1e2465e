/*
 * Runs the removal of a version and of a whole toolchain against real files in a temporary install
 * directory, and checks three things: the result or error chain, the store file, and the task
 * messages captured from standard output. Store texts are built as JSON strings, a fixture lays
 * them out on disk, and most tests go through a helper that turns the JSON output into short
 * comparable lines. The two removals are separate steps, each reading the store for itself, so
 * tests cover both their normal sequence and a store that changed in between. Failure tests damage
 * the layout or freeze folders, then check that store and folder were left alone. The last tests
 * use another process, to capture log records and to hold the store's lock against a removal.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <quendal/common/log.hpp>
#include <quendal/common/output.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/locks.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/remove/remove.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quendal::remove {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of `EmptiedToolchain` and not in the unnamed one below. Without it a failed comparison of a
// `RemovalResult` would show raw bytes instead of the identifier and folder.
void PrintTo(const EmptiedToolchain& emptied, std::ostream* out) {
  *out << identifiers::debug_identifier(emptied.identifier) << " at " << emptied.folder;
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;

// A store of schema 1 with `toolchains` given as JSON records.
std::string store_text(std::string_view toolchains, std::string_view default_toolchain = "null") {
  // Doubled braces are fmt's escape for a single one. Both arguments go in as raw JSON, so a
  // default must be a complete JSON value such as `{"tvx_version":"v1"}`; an empty `toolchains`
  // gives `[{"schema":1,"default_toolchain":null,"toolchains":[]}]`.
  return fmt::format(R"([{{"schema":1,"default_toolchain":{},"toolchains":[{}]}}])", default_toolchain,
                     toolchains);
}

// `kind` and `text` are put between quotes here without escaping, while `versions` is the inside
// of a JSON array and brings its own quotes. So `record("tvx_version", "v1", R"("v1","v1.1")")`
// gives `{"identifier":{"tvx_version":"v1"},"tvx_versions":["v1","v1.1"]}`, and empty `versions`
// gives an emptied record.
std::string record(std::string_view kind, std::string_view text, std::string_view versions) {
  return fmt::format(R"({{"identifier":{{"{}":"{}"}},"tvx_versions":[{}]}})", kind, text, versions);
}

// The store file's toolchains and default, as the program reads them back.
std::string stored(const fs::path& install_dir) {
  // Parsing and dumping again takes whitespace and key order out of the comparison: nlohmann's
  // objects dump their keys sorted and in compact form. Only the last entry of the file's array is
  // looked at, which is enough for the single-entry stores written here.
  const json entries = json::parse(read_file(install_dir / "toolchains" / "toolchains.json"));
  return entries.back()["toolchains"].dump() + " default=" + entries.back()["default_toolchain"].dump();
}

// The chain of `error` with the random part of temporary directory names replaced by "XXXXXX".
std::vector<std::string> chain_of(const Error& error) {
  // Six characters after `.tmp` are random in each run, so a message naming
  // `tmp/.tmpAb3xY9/delete_me` becomes `tmp/.tmpXXXXXX/delete_me` and can be compared with a fixed
  // text. Being static, the pattern is compiled once.
  static const std::regex temp_name(R"(\.tmp[A-Za-z0-9]{6})");
  std::vector<std::string> chain = error.chain();
  for (std::string& message : chain)
    message = std::regex_replace(message, temp_name, ".tmpXXXXXX");
  return chain;
}

// The task messages that a run wrote in JSON mode, one line each: type, task name, then the percentage
// and text of a progress report or the closing text of an end.
struct Reported {
  std::vector<std::string> messages;
  // Runs parallel to `messages`: index i of both belongs to the same output line, which lets a
  // test tie a group of messages to one task.
  std::vector<std::string> task_ids;  // of every message, in order
};

// Reads the captured text line by line and expects a JSON object on each; a line that is no JSON
// makes the parser throw and so fails the test. Stray output on standard output therefore cannot
// pass unnoticed.
Reported reported(const std::string& stdout_text) {
  Reported out;
  std::istringstream lines(stdout_text);
  for (std::string line; std::getline(lines, line);) {
    const json message = json::parse(line);
    const std::string type = message["type"];
    const json& data = message["data"];
    std::string shown = type + " " + data["task"]["name"].get<std::string>();
    // Only progress messages carry a percentage and description, giving for instance
    // `task_progress remove_toolchain 50 Performing cleanup`. A begin has neither, so it stays at
    // type and name.
    if (type == "task_progress")
      shown += fmt::format(" {} {}", data["progress"]["progressPercentage"].get<int>(),
                           data["progress"]["description"].get<std::string>());
    if (type == "task_end")
      shown += " " + data["message"].get<std::string>();
    // The report of the move names the random temporary directory, so the same masking as for
    // error chains is needed here.
    out.messages.push_back(std::regex_replace(shown, std::regex(R"(\.tmp[A-Za-z0-9]{6})"), ".tmpXXXXXX"));
    out.task_ids.push_back(data["task"]["id"]);
  }
  return out;
}

// Sets the immutable attribute of a file or folder while it lives, so that not even root can change the
// folder's entries or remove the file; it holds the file open, so it finds it again wherever it was moved.
class Immutable {
 public:
  // Opening read-only works for folders as well as files, and the flag calls need no more than a
  // descriptor. If the open fails, `fd_` is negative, `change` returns false and `set_` stays
  // false.
  explicit Immutable(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    set_ = change(true);
  }
  // The flag must be cleared before the descriptor is closed, because `change` works through
  // `fd_`. An object left immutable would also defeat the later deletion of the folders around it,
  // even for root.
  ~Immutable() {
    if (set_)
      (void)change(false);
    if (fd_ >= 0)
      ::close(fd_);
  }
  // A copy would clear the flag while the first object still relies on it, and would close the
  // same descriptor twice.
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

  bool is_set() const { return set_; }

 private:
  // Reads the present flags first and changes a single bit, so other attributes of the file
  // survive both setting and clearing. Gives false where the file system has no such flags or the
  // process lacks the privilege to set this one; tests then skip.
  bool change(bool on) const {
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0)
      return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }

  int fd_;
  bool set_ = false;
};

class RemoveTest : public ::testing::Test {
 protected:
  // Only paths are set; nothing is created below the temporary directory. Each test starts without
  // an install directory and makes the parts that it needs.
  void SetUp() override {
    install_dir_ = dir_.path() / "tvx";
    root_ = install_dir_ / "toolchains";
    file_ = root_ / "toolchains.json";
    configuration_.install_dir = install_dir_;
  }

  void write_store(std::string_view text) const {
    fs::create_directories(root_);
    testing::write_file(file_, text);
  }

  // A toolchain folder in the root with one file in it.
  fs::path add_folder(std::string_view name) const {
    fs::path folder = root_ / name;
    fs::create_directories(folder);
    // This file is the marker that later checks look for: if `manifest.json` still exists, the
    // folder was neither moved nor emptied.
    testing::write_file(folder / "manifest.json", "{}");
    return folder;
  }

  // Runs `body` with a JSON output handle and gives the task messages it wrote.
  static Reported run_reported(const std::function<void(const output::Output&)>& body) {
    // The output handle lives only for this call, and the captured text is all that comes back. A
    // `body` therefore hands its own result out through a captured variable, which the tests
    // declare as an empty optional beforehand.
    const output::Output output = output::new_json_output(output::Overhead::Keep);
    return reported(testing::capture_stdout([&] { body(output); }));
  }

  // Removes `version` and, when that empties its toolchain, the toolchain, as `uninstall` does.
  Result<> uninstall(std::string_view version, const output::Output& output) const {
    // An emptied toolchain comes back with its identifier and folder, and exactly these two are
    // passed on to the second step. If versions remain, the result is empty and the toolchain is
    // left alone.
    const RemovalResult emptied = QTRY(remove_tvx_version(version, output, configuration_));
    if (!emptied)
      return {};
    return remove_toolchain(emptied->identifier, emptied->folder, output, configuration_);
  }

  // The entries left in the install directory's `tmp`.
  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> names;
    // The iterator throws when `tmp` is missing or is no folder, so callers need it to exist. The
    // pattern is anchored at both ends: only a complete name of the `.tmp` plus six characters
    // kind is masked, and other leftovers show under their own names.
    for (const auto& entry : fs::directory_iterator(install_dir_ / "tmp"))
      names.push_back(
          std::regex_replace(entry.path().filename().string(), std::regex(R"(^\.tmp.{6}$)"), ".tmpXXXXXX"));
    return names;
  }

  // The install directory is a subfolder of this one, which leaves room beside it for things that
  // a removal must not touch.
  testing::TempDir dir_;
  fs::path install_dir_;
  fs::path root_;
  fs::path file_;
  config::Config configuration_;
};

// --- Removing a version ---

TEST_F(RemoveTest, RemovingAVersion) {
  // One table drives successes and failures. `error` decides which: when it is empty, the store
  // and the emptied toolchain are compared; otherwise the chain is compared and the file must be
  // unchanged.
  struct Case {
    const char* name;
    std::string store;
    const char* version;
    const char* stored_after;  // null: the file is left byte for byte as it was
    RemovalResult emptied;
    std::vector<std::string> error;  // empty on success
  };
  // The folder is worked out only when the last version goes. That is why `..` with the single
  // version `v1` is refused and nothing is saved, while `a/b` with `v1` and `v2` loses `v1`
  // without complaint. Of several matches, just the first entry of the first matching toolchain is
  // taken.
  const Case cases[] = {
      {"one of two versions",
       store_text(record("tvx_version", "v1", R"("v1","v1.1")")),
       "v1",
       R"([{"identifier":{"tvx_version":"v1"},"tvx_versions":["v1.1"]}] default=null)",
       std::nullopt,
       {}},
      {"the only version: the record stays, emptied",
       store_text(record("tvx_version", "v1", R"("v1")"), R"({"tvx_version":"v1"})"),
       "v1",
       R"([{"identifier":{"tvx_version":"v1"},"tvx_versions":[]}] default={"tvx_version":"v1"})",
       EmptiedToolchain{identifiers::tvx_version("v1"), root_ / "v1"},
       {}},
      {"two toolchains serve it: only the first loses it",
       store_text(record("bundle_id", "a1b2c3d4e5", R"("v2","v1")") + "," +
                  record("tvx_version", "v1", R"("v1")")),
       "v1",
       R"([{"identifier":{"bundle_id":"a1b2c3d4e5"},"tvx_versions":["v2"]},)"
       R"({"identifier":{"tvx_version":"v1"},"tvx_versions":["v1"]}] default=null)",
       std::nullopt,
       {}},
      {"a version listed twice loses one entry",
       store_text(record("tvx_version", "v1", R"("v1","v1")")),
       "v1",
       R"([{"identifier":{"tvx_version":"v1"},"tvx_versions":["v1"]}] default=null)",
       std::nullopt,
       {}},
      {"a version is any text",
       store_text(record("bundle_id", "b", R"("my build")")),
       "my build",
       R"([{"identifier":{"bundle_id":"b"},"tvx_versions":[]}] default=null)",
       EmptiedToolchain{identifiers::bundle_id("b"), root_ / "b"},
       {}},
      {"compared byte for byte",
       store_text(record("tvx_version", "v1", R"("v1")")),
       "V1",
       nullptr,
       std::nullopt,
       {"Toolchain with version V1 not found"}},
      {"no toolchain serves it",
       store_text(record("tvx_version", "v1", R"("v1")")),
       "v2",
       nullptr,
       std::nullopt,
       {"Toolchain with version v2 not found"}},
      {"an identifier that cannot name a folder is refused when its folder is needed",
       store_text(record("tvx_version", "..", R"("v1")")),
       "v1",
       nullptr,
       std::nullopt,
       {R"(Identifier TvxVersion("..") cannot name a toolchain folder)"}},
      {"but not when the toolchain keeps a version",
       store_text(record("bundle_id", "a/b", R"("v1","v2")")),
       "v1",
       R"([{"identifier":{"bundle_id":"a/b"},"tvx_versions":["v2"]}] default=null)",
       std::nullopt,
       {}},
      {"a broken store",
       "[5]",
       "v1",
       nullptr,
       std::nullopt,
       {"Failed to parse toolchains.json", "Failed to parse 5",
        "data did not match any variant of untagged enum ToolchainsFileEntry"}},
  };
  for (const Case& c : cases) {
    write_store(c.store);
    // The optional separates a body that never ran from one that returned an error, which the
    // assertion below the call relies on.
    std::optional<Result<RemovalResult>> result;
    const Reported messages = run_reported([&](const output::Output& output) {
      result = remove_tvx_version(c.version, output, configuration_);
    });
    ASSERT_TRUE(result) << c.name;

    // These two messages are expected in failing cases too, even for the broken store `[5]`, since
    // the task begins and reports its first step before the store has been read.
    std::vector<std::string> expected_messages = {
        "task_begin remove_tvx_version",
        fmt::format("task_progress remove_tvx_version 0 Remove version {}", c.version)};
    if (c.error.empty()) {
      ASSERT_TRUE(*result) << c.name << ": " << result->error().message();
      // `stored_after` may be read only in this branch; the failing cases hold a null pointer
      // there.
      EXPECT_EQ(stored(install_dir_), c.stored_after) << c.name;
      EXPECT_EQ(result->value(), c.emptied) << c.name;
      expected_messages.push_back(fmt::format("task_end remove_tvx_version Removed version {}", c.version));
    } else {
      ASSERT_FALSE(*result) << c.name;
      EXPECT_EQ(result->error().chain(), c.error) << c.name;
      // Compares raw bytes, not parsed JSON, so even a rewrite with the same content but other
      // whitespace would be caught.
      EXPECT_EQ(read_file(file_), c.store) << c.name;
    }
    // A failed task ends without a task_end.
    EXPECT_EQ(messages.messages, expected_messages) << c.name;
  }
}

// --- Removing a toolchain ---

TEST_F(RemoveTest, RemovingTheLastVersionRemovesTheToolchain) {
  // A hand-edited store with two records of the removed toolchain; every one of them goes.
  write_store(store_text(record("tvx_version", "v1", R"("v1")") + "," + record("bundle_id", "k", R"("v2")") +
                             "," + record("tvx_version", "v1", "") + "," +
                             record("bundle_id", "v1", R"("v3")"),
                         R"({"bundle_id":"k"})"));
  const fs::path folder = add_folder("v1");
  // Nested folders make sure the cleanup deletes a whole tree and not just the files directly in
  // the toolchain folder.
  fs::create_directories(folder / "bin" / "deep");
  testing::write_file(folder / "bin" / "deep" / "tool", "x");
  // This toolchain is also the default, so the test shows that both the default and an unrelated
  // folder survive. The record `bundle_id` `v1` stays as well: an identifier matches by kind and
  // text, not by text alone.
  const fs::path kept = add_folder("k");

  std::optional<Result<>> result;
  const Reported messages =
      run_reported([&](const output::Output& output) { result = uninstall("v1", output); });
  ASSERT_TRUE(result && *result) << result->error().message();

  // `symlink_status` does not follow links, so a dangling link left at this path would still count
  // as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(kept / "manifest.json"));
  EXPECT_EQ(stored(install_dir_),
            R"([{"identifier":{"bundle_id":"k"},"tvx_versions":["v2"]},)"
            R"({"identifier":{"bundle_id":"v1"},"tvx_versions":["v3"]}] default={"bundle_id":"k"})");
  // `tmp` stays, without the temporary directory of this removal.
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
  // The folder is first moved under `tmp` and deleted there, so the toolchains root loses it in
  // one step instead of holding a half-deleted folder.
  const std::string moved_to = (install_dir_ / "tmp" / ".tmpXXXXXX" / "delete_me").string();
  EXPECT_EQ(messages.messages,
            (std::vector<std::string>{
                "task_begin remove_tvx_version",
                "task_progress remove_tvx_version 0 Remove version v1",
                "task_end remove_tvx_version Removed version v1",
                "task_begin remove_toolchain",
                "task_progress remove_toolchain 0 Create tmp/ directory",
                fmt::format("task_progress remove_toolchain 25 Move toolchain directory from {} to {}",
                            folder.string(), moved_to),
                "task_progress remove_toolchain 50 Performing cleanup",
                fmt::format("task_end remove_toolchain Removed toolchain at {}", folder.string()),
            }));
  // Three messages from the version's task and five from the toolchain's. The count is asserted
  // first because the lines below index into the list.
  ASSERT_EQ(messages.task_ids.size(), 8u);
  // Messages 0 to 2 must share one id and 3 to 7 another, which proves two separate tasks instead
  // of one with a changed name.
  EXPECT_EQ(std::set<std::string>(messages.task_ids.begin(), messages.task_ids.begin() + 3).size(), 1u);
  EXPECT_EQ(std::set<std::string>(messages.task_ids.begin() + 3, messages.task_ids.end()).size(), 1u);
  EXPECT_NE(messages.task_ids[0], messages.task_ids[3]);
}

// The toolchain's removal comes after the removal of its last version, and by then the store may no
// longer call for it: the folder and the store are then left as they are.
TEST_F(RemoveTest, AToolchainThatNoLongerNeedsRemovingIsLeftAlone) {
  struct Case {
    const char* name;
    std::string store;
    std::string closing;  // the task's end
  };
  const fs::path folder = root_ / "k";
  // The first store has two records for `k`, an empty one followed by one with `v2`; finding `v2`
  // means that all records of the identifier count, not just the first. In the second store no
  // record names `k`, and the folder stays although it exists.
  const Case cases[] = {
      // An install gave the toolchain a version again after its last one was removed (and reported it).
      {"it serves a version again",
       store_text(record("bundle_id", "k", "") + "," + record("bundle_id", "k", R"("v2")")),
       fmt::format("task_end remove_toolchain Kept toolchain at {}: it serves v2", folder.string())},
      // Another uninstall removed the toolchain after this one had removed its last version: there is
      // nothing left to do. A folder of that name which no record names (an interrupted install left it)
      // stays for the next install to deal with.
      {"another run removed it", store_text(record("bundle_id", "other", R"("v2")")),
       fmt::format("task_end remove_toolchain Toolchain at {} already removed", folder.string())},
  };
  for (const Case& c : cases) {
    // Clears the store, the folder and the `tmp` that the previous case created, so no case sees
    // another's leftovers.
    fs::remove_all(install_dir_);
    write_store(c.store);
    add_folder("k");

    std::optional<Result<>> result;
    const Reported messages = run_reported([&](const output::Output& output) {
      result = remove_toolchain(identifiers::bundle_id("k"), folder, output, configuration_);
    });
    ASSERT_TRUE(result && *result) << c.name << ": " << result->error().message();
    EXPECT_TRUE(fs::exists(folder / "manifest.json")) << c.name;
    EXPECT_EQ(read_file(file_), c.store) << c.name;
    // No progress at 25 appears between the first step and the end: the decision to keep the
    // folder falls after `tmp` is prepared but before any move.
    EXPECT_EQ(messages.messages, (std::vector<std::string>{
                                     "task_begin remove_toolchain",
                                     "task_progress remove_toolchain 0 Create tmp/ directory",
                                     c.closing,
                                 }))
        << c.name;
  }
}

TEST_F(RemoveTest, ToolchainRemovalFailures) {
  // The record is there with no versions, the state that the removal of the last version leaves
  // behind. Cases can thus get as far as the move unless something else stops them.
  const std::string emptied_store = store_text(record("tvx_version", "v1", ""));
  const fs::path outside = dir_.path() / "outside";
  struct Case {
    const char* name;
    // Runs after the common layout has been made, so a case only describes what it breaks.
    std::function<void()> prepare;
    sdk::Identifier identifier;
    fs::path folder;
    std::vector<std::string> error;
    // False only where `prepare` itself deleted the folder; a failed removal must not take it
    // away.
    bool folder_stays;
  };
  const fs::path folder = root_ / "v1";
  const fs::path tmp = install_dir_ / "tmp";
  // The folder given must equal the one derived from the identifier. For `outside` the last path
  // component matches, but the expected place is `toolchains/outside`, so comparing names alone
  // would not do. In the case `v2` the folder is a real toolchain, yet another one's.
  const Case cases[] = {
      {"the folder is missing",
       [&] { fs::remove_all(folder); },
       identifiers::tvx_version("v1"),
       folder,
       {fmt::format("Failed to move toolchains directory from {} to {}/.tmpXXXXXX/delete_me", folder.string(),
                    tmp.string()),
        fmt::format("Error encountered when renaming to {}/.tmpXXXXXX/delete_me (path: {})", tmp.string(),
                    folder.string()),
        "No such file or directory (os error 2)"},
       false},
      {"tmp is a file",
       [&] {
         fs::create_directories(install_dir_);
         testing::write_file(tmp, "");
       },
       identifiers::tvx_version("v1"),
       folder,
       {fmt::format("Failed to create directory for deleted toolchains: {}", tmp.string()),
        "Not a directory (os error 20)"},
       true},
      {"the store is broken",
       [&] { testing::write_file(file_, "[5]"); },
       identifiers::tvx_version("v1"),
       folder,
       {"Failed to parse toolchains.json", "Failed to parse 5",
        "data did not match any variant of untagged enum ToolchainsFileEntry"},
       true},
      {"a folder outside the toolchains root",
       [] {},
       identifiers::tvx_version("outside"),
       outside,
       {fmt::format(R"(internal error: {} is not the folder of toolchain TvxVersion("outside"))",
                    outside.string())},
       true},
      {"a folder that is not the identifier's",
       [] {},
       identifiers::tvx_version("v2"),
       folder,
       {fmt::format(R"(internal error: {} is not the folder of toolchain TvxVersion("v2"))",
                    folder.string())},
       true},
      {"an identifier that cannot name a folder",
       [] {},
       identifiers::tvx_version(".."),
       install_dir_,
       {R"(Identifier TvxVersion("..") cannot name a toolchain folder)"},
       true},
  };
  for (const Case& c : cases) {
    fs::remove_all(install_dir_);
    write_store(emptied_store);
    add_folder("v1");
    fs::create_directories(outside);
    testing::write_file(outside / "keep", "k");
    c.prepare();
    // Read after `prepare`, because one case replaces the store with `[5]` and that text is then
    // what must remain.
    const std::string before = read_file(file_);

    std::optional<Result<>> result;
    const Reported messages = run_reported([&](const output::Output& output) {
      result = remove_toolchain(c.identifier, c.folder, output, configuration_);
    });
    ASSERT_TRUE(result && !*result) << c.name;
    EXPECT_EQ(chain_of(result->error()), c.error) << c.name;
    // Holds for the missing folder as well: when the move fails, the record stays in the store.
    EXPECT_EQ(read_file(file_), before) << c.name;
    EXPECT_EQ(fs::exists(folder / "manifest.json"), c.folder_stays) << c.name;
    EXPECT_EQ(read_file(outside / "keep"), "k") << c.name;
    // In one case `tmp` is a plain file, and listing it would throw. Where it is a folder, the
    // temporary directory of the failed run must be gone.
    if (fs::is_directory(tmp)) {
      EXPECT_EQ(left_in_tmp(), std::vector<std::string>{}) << c.name;
    }
    EXPECT_TRUE(std::none_of(messages.messages.begin(), messages.messages.end(), [](const std::string& m) {
      return m.starts_with("task_end");
    })) << c.name;
  }
}

TEST_F(RemoveTest, RefusedFileSystemChanges) {
  // Immutable folders refuse even root: a temporary directory that cannot be made in `tmp`, and a folder
  // that cannot leave the toolchains root (refused as permission denied, so retried before giving up).
  struct Case {
    const char* name;
    fs::path immutable;
    std::vector<std::string> error;
  };
  const fs::path folder = root_ / "v1";
  const fs::path tmp = install_dir_ / "tmp";
  const Case cases[] = {
      {"tmp refuses new entries", tmp, {"Failed to create TempDir", "Operation not permitted (os error 1)"}},
      {"the root refuses the move",
       root_,
       {fmt::format("Failed to move toolchains directory from {} to {}/.tmpXXXXXX/delete_me", folder.string(),
                    tmp.string()),
        fmt::format("Error encountered when renaming to {}/.tmpXXXXXX/delete_me (path: {})", tmp.string(),
                    folder.string()),
        "Operation not permitted (os error 1)"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(install_dir_);
    write_store(store_text(record("tvx_version", "v1", "")));
    add_folder("v1");
    // `tmp` has to exist before it can be frozen, and `left_in_tmp` needs it at the end of both
    // cases.
    fs::create_directories(tmp);
    const std::string before = read_file(file_);
    std::optional<Result<>> result;
    {
      // The inner scope thaws the folder before the checks, so the next round's `remove_all` and
      // the fixture's cleanup can delete it. `result` is declared outside to outlive the scope.
      const Immutable frozen(c.immutable);
      // The skip macro returns from the test body, so it must stand here and not in a helper; the
      // destructor of `frozen` still runs.
      if (!frozen.is_set())
        GTEST_SKIP() << "this file system or user cannot make a folder immutable";
      (void)run_reported([&](const output::Output& output) {
        result = remove_toolchain(identifiers::tvx_version("v1"), folder, output, configuration_);
      });
    }
    ASSERT_TRUE(result && !*result) << c.name;
    EXPECT_EQ(chain_of(result->error()), c.error) << c.name;
    EXPECT_EQ(read_file(file_), before) << c.name;
    EXPECT_TRUE(fs::exists(folder / "manifest.json")) << c.name;
    // In the second case the temporary directory had already been made when the move was refused,
    // so an empty `tmp` shows that the failure path cleans up.
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{}) << c.name;
  }
}

// Every record of one run, "LEVEL [target] message".
class CapturingLogger : public log::Logger {
 public:
  // Unlike the message alone, the bracketed target lets a test pick out the records of one module
  // by searching for its closing part.
  void log(const log::Record& record) override {
    lines.push_back(fmt::format("{} [{}] {}", log::level_name(record.level), record.target, record.message));
  }
  std::vector<std::string> lines;
};

TEST_F(RemoveTest, ATemporaryDirectoryThatCannotBeDeletedIsOnlyLogged) {
  write_store(store_text(record("tvx_version", "v1", "")));
  const fs::path folder = add_folder("v1");
  testing::write_file(folder / "stuck", "");
  // An immutable file does not stop its parent folder from being renamed, only its own deletion.
  // So the move succeeds and the cleanup fails. The open descriptor lets the destructor clear the
  // flag although the file now lies under `tmp`.
  const Immutable stuck(folder / "stuck");
  if (!stuck.is_set())
    GTEST_SKIP() << "this file system or user cannot make a file immutable";

  // In a child of its own, whose logger may be set once.
  const std::string sent = testing::in_child([&] {
    auto logger = std::make_unique<CapturingLogger>();
    // Ownership goes to the logging system in the next line; the plain pointer is kept to read the
    // records afterwards.
    CapturingLogger* records = logger.get();
    log::set_logger(std::move(logger), log::Level::Trace);
    std::optional<Result<>> result;
    const Reported messages = run_reported([&](const output::Output& output) {
      result = remove_toolchain(identifiers::tvx_version("v1"), folder, output, configuration_);
    });
    std::string text = result && *result ? "ok" : "failed";
    text += "\n" + messages.messages.back();
    // Records of other modules are left out, so the expected text does not depend on what the
    // store logs on the way.
    for (const std::string& line : records->lines) {
      if (line.find("::remove]") != std::string::npos)
        text += "\n" + line;
    }
    return text;
  });
  // The run reports success and a normal task end; the failed cleanup shows only as a debug
  // record.
  EXPECT_EQ(sent,
            fmt::format("ok\ntask_end remove_toolchain Removed toolchain at {}\n"
                        "DEBUG [quendal_toolchain_manager::remove] Failed to close tempdir: Operation not "
                        "permitted (os error 1)",
                        folder.string()));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(stored(install_dir_), "[] default=null");
  // The temporary directory stays with what could not be deleted.
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{".tmpXXXXXX"});
}

// --- Runs at once ---

TEST_F(RemoveTest, TheRemovalOfAToolchainWaitsForTheStoreBeforeMovingAnything) {
  if (!fs::exists("/proc/locks"))
    GTEST_SKIP() << "no /proc/locks to see the store's lock";
  write_store(store_text(record("tvx_version", "v1", "")));
  const fs::path folder = add_folder("v1");
  // Taken before anything is saved: a save puts a new file in place, and the waiting run is
  // blocked on the old one.
  const std::string key = testing::lock_key_of(file_);

  auto held = sdk::open_store_for_update(install_dir_);
  ASSERT_TRUE(held) << held.error().message();
  // The removal needs a process of its own, since this one holds the store open for update and
  // goes on to change it. Only text comes back, hence `removed` or the error message.
  testing::OtherRun other([&] {
    std::optional<Result<>> result;
    (void)run_reported([&](const output::Output& output) {
      result = remove_toolchain(identifiers::tvx_version("v1"), folder, output, configuration_);
    });
    return result && *result ? std::string("removed") : result->error().message();
  });
  // Without this wait the check of the folder could pass simply because the other run had not
  // started yet.
  ASSERT_TRUE(testing::wait_until_blocked(key));
  // Waiting for the store, the other run has not touched the folder.
  EXPECT_TRUE(fs::exists(folder / "manifest.json"));
  // What is saved meanwhile is what the other run changes.
  held->toolchains.push_back(sdk::new_toolchain(identifiers::bundle_id("added"), "v9"));
  // Saving hands over the changed store and frees the lock, which lets the other run continue.
  ASSERT_TRUE(sdk::save_store(std::move(*held)));
  EXPECT_EQ(other.finish(), "removed");
  EXPECT_FALSE(fs::exists(folder));
  // `added` survives and `v1` is gone: the waiting run worked on the file as saved, not on a copy
  // read before it blocked, which would have lost `added`.
  EXPECT_EQ(stored(install_dir_),
            R"([{"identifier":{"bundle_id":"added"},"tvx_versions":["v9"]}] default=null)");
}

}  // namespace
}  // namespace quendal::remove
