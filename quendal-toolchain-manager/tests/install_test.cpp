/*
 * Runs whole installations in a temporary directory, from archives made on the spot by a Python
 * script and an index reached through a file URL, and checks what each one leaves behind. Outcomes
 * and error chains are flattened to one line of text, so that tables can compare them beside the
 * store's records, the toolchain folders and the contents of `tmp`. The cases of a table share one
 * fixture, so each loop clears the install directory before it sets up the next case. Archives
 * have to be written before their index entries, because an entry takes its checksum from the
 * served file.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <quendal/common/digest.hpp>
#include <quendal/common/platform/file_lock.hpp>
#include <quendal/common/platform/process.hpp>
#include <quendal/common/url.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/locks.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <quendal/toolchain_manager/install/install.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>
#include <quendal/toolchain_manager/program/program.hpp>
#include <quendal/toolchain_manager/sdk/layout.hpp>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace quendal::install {
namespace {

namespace fs = std::filesystem;
using identifiers::bundle_id;
using identifiers::tvx_version;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Has the accepted form of a bundle id; the shorter a1b2c3 is refused in the table of failures.
constexpr const char* kBundle = "a1b2c3d4e5";
// The current naming of the archive of bundle `id`, and the older naming of the archive of version `v`.
std::string current_name(std::string_view id) {
  // For kBundle this gives tvx-toolchain-x86_64-linux-a1b2c3d4e5.tar.gz, from which the
  // installation infers a bundle id.
  return fmt::format("tvx-toolchain-x86_64-linux-{}.tar.gz", id);
}
std::string older_name(std::string_view version) {
  // Only the version varies. An archive of this naming is identified by the version in its name,
  // even when its manifest states another one.
  return fmt::format("tvx-toolchain-linux-x86_64-{}-20240101T000000-abcdef1.tar.gz", version);
}

// Without a bundle the key `bundle_id` is absent, not null. Apart from it only the tag varies
// between archives.
json manifest(std::string_view tag, std::optional<std::string_view> bundle) {
  json doc = {{"tvx_version", {{"type", "tag"}, {"tag", tag}}},
              {"tvx_repo_url", "https://sdk.invalid/repo"},
              {"toolchain_bundler",
               {{"name", "bundler"},
                {"version", "1.0"},
                {"commit_hash", "c"},
                {"commit_date", "d"},
                {"host", "h"},
                {"build_timestamp", "t"}}}};
  if (bundle)
    doc["bundle_id"] = *bundle;
  return doc;
}

json file_entry(std::string_view name, std::string_view data) {
  return {{"name", name}, {"type", "file"}, {"data", data}};
}

// The entries of a toolchain archive serving `tag`: its manifest (none when `tag` is empty), an
// environment and a program.
std::vector<json> toolchain_entries(std::string_view tag, std::optional<std::string_view> bundle) {
  // The truncated archive in the table of failures is expected to break off in environment.json,
  // so a change to the order or size of these entries can change that message.
  std::vector<json> entries = {
      {{"name", "bin"}, {"type", "dir"}},
      file_entry("bin/tool", "#!/bin/sh\n"),
      file_entry("environment.json", R"({"env_vars": [{"type": "string", "key": "K", "value": "V"}]})"),
  };
  // An empty tag leaves out the manifest even when a bundle is given.
  if (!tag.empty())
    entries.push_back(file_entry("manifest.json", manifest(tag, bundle).dump()));
  return entries;
}

// Returns nothing because ASSERT_TRUE needs a void function. A failed assertion leaves only this
// function; the caller carries on without the file that the script should have made.
void run_python(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::Command command;
  command.argv = argv;
  command.stdin_mode = platform::InputMode::Null;
  command.stderr_mode = platform::OutputMode::Capture;
  const Result<platform::CommandOutput> ran = platform::run_and_wait(command);
  ASSERT_TRUE(ran && ran->success()) << (ran ? ran->stderr_text : ran.error().message());
}

// Gives the lower-level digest as hex text, the form in which index entries carry it. The result
// is dereferenced unchecked, so a digest error is not reported as a test failure.
std::string sha512_of(const fs::path& path) {
  return digest::to_hex(*digest::of(digest::Algorithm::Sha512, read_file(path)));
}

// Puts the outermost message first, as in "Failed to unpack toolchain bundle / invalid gzip
// header".
std::string chain_of(const Error& error) {
  return fmt::format("{}", fmt::join(error.chain(), " / "));
}

// The text shows the kind as well, as in BundleId("a1b2c3d4e5"), so a version and a bundle id of
// the same spelling stay distinct.
std::string text_of(const Identifier& identifier) {
  return identifiers::debug_identifier(identifier);
}

// An outcome in one line, folders relative to `root`.
std::string describe(const Result<InstallOutcome>& outcome, const fs::path& root) {
  if (!outcome)
    return chain_of(outcome.error());
  // Works on the path text alone and does not touch the disk: the folder of kBundle under the root
  // becomes toolchains/a1b2c3d4e5. Expected texts can thus leave out the temporary directory.
  const auto relative = [&](const fs::path& path) { return path.lexically_relative(root).string(); };
  if (const auto* already = std::get_if<AlreadyInstalled>(&*outcome))
    return fmt::format("AlreadyInstalled {} by {}", text_of(already->requested), text_of(already->installed));
  if (const auto* compatible = std::get_if<CompatibleFound>(&*outcome))
    return fmt::format("CompatibleFound {} in {} for {}", text_of(compatible->identifier),
                       relative(compatible->directory), compatible->version);
  // The two other outcomes have returned by now. A new alternative in the variant would make this
  // std::get throw until it gets its own branch.
  const auto& installed = std::get<Installed>(*outcome);
  return fmt::format("Installed {} in {} selecting {}", text_of(installed.identifier),
                     relative(installed.directory), text_of(installed.selection));
}

// The store's records in one line each: identifier and versions.
std::vector<std::string> records_of(const fs::path& install_dir) {
  // The tests also call this where no installation has happened yet, so a missing store must read
  // as an empty one and not as an error.
  const Result<sdk::ToolchainsStore> store = sdk::read_store(install_dir);
  EXPECT_TRUE(store) << chain_of(store.error());
  std::vector<std::string> lines;
  if (store) {
    // Keeps the order of the store, so expected lists depend on the order in which toolchains and
    // versions were added.
    for (const sdk::Toolchain& toolchain : store->toolchains)
      lines.push_back(
          fmt::format("{} {}", text_of(toolchain.identifier), fmt::join(toolchain.tvx_versions, ",")));
  }
  return lines;
}

// The names in a folder, none when it does not exist.
std::vector<std::string> names_in(const fs::path& dir);

// The toolchain folders (and whatever else) in the toolchains root, the store file left out.
std::vector<std::string> folders_in(const fs::path& toolchains) {
  std::vector<std::string> names = names_in(toolchains);
  // The store file may appear during an installation that fails, as on the version road, so it
  // would disturb a comparison of the folders before and after.
  std::erase(names, "toolchains.json");
  return names;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // With the error code, a path that is missing or is not a folder gives an empty iterator instead
  // of an exception. The case in which `tmp` is a file relies on this.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  // The order of a directory iteration is unspecified; sorting lets the tests compare whole lists.
  std::ranges::sort(names);
  return names;
}

// Members are public so that the lambdas of the tests' tables can use them.
class InstallTest : public ::testing::Test {
 public:
  // Writes the archive `name` of `entries` (tests/data/make_archive.py) into the served folder.
  fs::path add_archive(const std::string& name, const std::vector<json>& entries) {
    const fs::path path = served_ / name;
    // The description of the entries travels as a single JSON argument with no shell between, so
    // quotes and line breaks in file data need no escaping.
    run_python({QUENDAL_TEST_DATA_DIR "/make_archive.py", path.string(), json{{"entries", entries}}.dump()});
    return path;
  }

  // A version 2 entry of the index for `key` with the archive `filename`, whose SHA-512 is that of the
  // served file of that name unless given.
  json entry(std::string_view key, const std::string& filename, std::optional<std::string> sha512 = {}) {
    if (!sha512)
      sha512 = fs::exists(served_ / filename) ? sha512_of(served_ / filename) : "00";
    return {{"json_api_version", 2},
            {"key", key},
            {"metadata", {{"version", "1"}, {"filename", filename}, {"sha512", *sha512}}}};
  }

  void write_index(const std::vector<json>& entries) {
    // The index is a JSON array; an empty list of entries gives [].
    write_file(served_ / "index.json", json(entries).dump());
  }

  // The usual index: versions v1.0 and v1.1 and the bundle id served by the bundle's archive, and v2.0 by an
  // archive of the older naming whose manifest says v2.0.1.
  void write_usual_index() {
    // Both archives come before the index, because entry() hashes them. The bundle's manifest
    // names only v1.0, so that this archive also serves v1.1 is known from the index alone.
    add_archive(current_name(kBundle), toolchain_entries("v1.0", kBundle));
    add_archive(older_name("v2.0"), toolchain_entries("v2.0.1", std::nullopt));
    write_index({entry("v1.0", current_name(kBundle)), entry("v1.1", current_name(kBundle)),
                 entry(kBundle, current_name(kBundle)), entry("v2.0", older_name("v2.0"))});
  }

  config::Config configuration() const {
    // The file URL lets the installation fetch index and archives from `served_` without a
    // network.
    return {install_dir_, *url::from_file_path(served_ / "index.json")};
  }

  Result<InstallOutcome> install(const cli::InstallOpts& opts) const {
    return install_toolchain(configuration(), opts, info_, output::new_output({}));
  }

  std::string install_described(const cli::InstallOpts& opts) const {
    return describe(install(opts), install_dir_);
  }

  // Records `toolchains` in the store, each with a folder that holds a manifest.
  void record(const std::vector<sdk::Toolchain>& toolchains) const {
    // Adds to what the store already holds and does not look for duplicates.
    sdk::ToolchainsStore store = *sdk::open_store_for_update(install_dir_);
    for (const sdk::Toolchain& toolchain : toolchains) {
      store.toolchains.push_back(toolchain);
      // The folder name comes from the same function for either kind of identifier, so the fixture
      // does not repeat the naming rule.
      const fs::path folder = *sdk::toolchain_dir(install_dir_, toolchain);
      fs::create_directories(folder);
      write_file(folder / "manifest.json", "{}");
    }
    // The assertion leaves only this function, so a test goes on with the store unsaved, though
    // marked as failed.
    ASSERT_TRUE(sdk::save_store(std::move(store)));
  }

  // Temporary directories that an installation left in `tmp`.
  std::vector<std::string> left_in_tmp() const { return names_in(install_dir_ / "tmp"); }

  // The order of these members matters: the paths below are built from `dir_`, and `toolchains_`
  // from `install_dir_`, so each must be declared after what it uses. Destruction runs in reverse,
  // so the variable is restored before the directory goes.
  testing::TempDir dir_;
  testing::ScopedEnv home_{"QUENDAL_HOME", (dir_.path() / "home").string()};
  fs::path served_ = dir_.path() / "served";
  fs::path install_dir_ = dir_.path() / "tvx";
  fs::path toolchains_ = install_dir_ / "toolchains";
  version::VersionInfo info_ = program::tool_version_info();

  // Makes only the served folder. The install directory is left missing, so a first installation
  // has to create it.
  void SetUp() override { fs::create_directories(served_); }
};

// Each of these helpers sets exactly one source and leaves the other options at their defaults.
cli::InstallOpts by_version(std::string version) {
  return {.tvx_version = std::move(version)};
}
cli::InstallOpts by_bundle_id(std::string id) {
  return {.toolchain_bundle_id = std::move(id)};
}
cli::InstallOpts by_file(fs::path path) {
  return {.toolchain_bundle = std::move(path)};
}

TEST_F(InstallTest, OutcomeOfEachSourceByWhatTheStoreHolds) {
  // The records that a case may start from. `older` has the form that an installation from the
  // older naming gives: identified by v2.0 from the file name, serving v2.0.1 from the manifest.
  const sdk::Toolchain bundle{bundle_id(kBundle), {"v1.0"}};
  const sdk::Toolchain older{tvx_version("v2.0"), {"v2.0.1"}};
  const std::string bundle_dir = fmt::format("toolchains/{}", kBundle);
  struct Case {
    std::string name;
    std::vector<sdk::Toolchain> installed;
    std::function<cli::InstallOpts(const InstallTest&)> opts;
    std::string outcome;
    std::vector<std::string> records;
    bool downloads;  // whether the archive was brought into `downloads`
  };
  // The store starts as `installed` says. For v1.1 it holds the bundle with v1.0 only, but the
  // index leads v1.1 to an archive named after the same bundle: nothing is downloaded and the
  // record grows to v1.0,v1.1. A new bundle id is recorded with v1.0, taken from the manifest,
  // while the selection stays the bundle id that was asked for.
  const std::vector<Case> cases = {
      {"new version",
       {},
       [](auto&) { return by_version("v1.0"); },
       "Installed BundleId(\"a1b2c3d4e5\") in " + bundle_dir + " selecting TvxVersion(\"v1.0\")",
       {"BundleId(\"a1b2c3d4e5\") v1.0"},
       true},
      {"version already served",
       {bundle},
       [](auto&) { return by_version("v1.0"); },
       "AlreadyInstalled TvxVersion(\"v1.0\") by BundleId(\"a1b2c3d4e5\")",
       {"BundleId(\"a1b2c3d4e5\") v1.0"},
       false},
      {"version of an installed archive",
       {bundle},
       [](auto&) { return by_version("v1.1"); },
       "CompatibleFound BundleId(\"a1b2c3d4e5\") in " + bundle_dir + " for v1.1",
       {"BundleId(\"a1b2c3d4e5\") v1.0,v1.1"},
       false},
      {"new bundle id",
       {},
       [](auto&) { return by_bundle_id(kBundle); },
       "Installed BundleId(\"a1b2c3d4e5\") in " + bundle_dir + " selecting BundleId(\"a1b2c3d4e5\")",
       {"BundleId(\"a1b2c3d4e5\") v1.0"},
       true},
      {"installed bundle id",
       {bundle},
       [](auto&) { return by_bundle_id(kBundle); },
       "AlreadyInstalled BundleId(\"a1b2c3d4e5\") by BundleId(\"a1b2c3d4e5\")",
       {"BundleId(\"a1b2c3d4e5\") v1.0"},
       false},
      {"older-form archive file",
       {},
       [](const InstallTest& t) { return by_file(t.served_ / older_name("v2.0")); },
       "Installed TvxVersion(\"v2.0\") in toolchains/v2.0 selecting TvxVersion(\"v2.0\")",
       {"TvxVersion(\"v2.0\") v2.0.1"},
       false},
      {"installed archive file",
       {older},
       [](const InstallTest& t) { return by_file(t.served_ / older_name("v2.0")); },
       "AlreadyInstalled TvxVersion(\"v2.0\") by TvxVersion(\"v2.0\")",
       {"TvxVersion(\"v2.0\") v2.0.1"},
       false},
      // Decided after the unpacking: another toolchain serves the version that the manifest names.
      {"archive file of a served version",
       {bundle},
       [](const InstallTest& t) { return by_file(t.served_ / current_name("b0b0b0b0b0")); },
       "AlreadyInstalled TvxVersion(\"v1.0\") by BundleId(\"a1b2c3d4e5\")",
       {"BundleId(\"a1b2c3d4e5\") v1.0"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir_);
    fs::remove_all(served_);
    fs::create_directories(served_);
    write_usual_index();
    // This archive is not in the index; only the case that installs it as a file uses it. Its
    // bundle id is new, but its manifest names v1.0.
    add_archive(current_name("b0b0b0b0b0"), toolchain_entries("v1.0", "b0b0b0b0b0"));
    record(c.installed);
    // Nothing that the store decides before the fetch may reach the index.
    if (c.name == "version already served")
      fs::remove(served_ / "index.json");

    // The options are made only now because some of them need paths of the fixture.
    EXPECT_EQ(install_described(c.opts(*this)), c.outcome);
    EXPECT_EQ(records_of(install_dir_), c.records);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    // The install directory was removed at the start of the case, so this folder can only come
    // from the present installation. Archive files given by path do not bring it about.
    EXPECT_EQ(fs::exists(install_dir_ / "downloads"), c.downloads);
  }
}

// The store changes while the archive is unpacked: the installation decides again on the store as it is
// after the unpacking, and deletes its own copy when it is not needed.
TEST_F(InstallTest, DecidesAgainOnTheStoreAfterUnpacking) {
  struct Case {
    std::string name;
    sdk::Toolchain recorded_meanwhile;
    std::string outcome;
    std::vector<std::string> records;
  };
  // The archive serves v1.0 under kBundle. With v0.9 recorded for the same bundle the version is
  // added to that record; with v1.0 recorded, under whichever bundle, the store stays as it is.
  const std::vector<Case> cases = {
      {"same toolchain, other version",
       {bundle_id(kBundle), {"v0.9"}},
       "CompatibleFound BundleId(\"a1b2c3d4e5\") in toolchains/a1b2c3d4e5 for v1.0",
       {"BundleId(\"a1b2c3d4e5\") v0.9,v1.0"}},
      {"same toolchain, same version",
       {bundle_id(kBundle), {"v1.0"}},
       "AlreadyInstalled TvxVersion(\"v1.0\") by BundleId(\"a1b2c3d4e5\")",
       {"BundleId(\"a1b2c3d4e5\") v1.0"}},
      {"other toolchain, same version",
       {bundle_id("b0b0b0b0b0"), {"v1.0"}},
       "AlreadyInstalled TvxVersion(\"v1.0\") by BundleId(\"b0b0b0b0b0\")",
       {"BundleId(\"b0b0b0b0b0\") v1.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir_);
    const fs::path archive = add_archive(current_name(kBundle), toolchain_entries("v1.0", kBundle));
    // Held so that the other run stops at the opening of the archive, after its first look at the store.
    std::optional<platform::File> held =
        *platform::File::open(archive, platform::Access::ReadWrite, platform::Creation::MustExist);
    ASSERT_TRUE(platform::lock_exclusive(*held));
    testing::OtherRun run([&] { return install_described(by_file(archive)); });
    // Recording before the other run has reached the lock could let its first look at the store
    // see the new record, and the second decision would go untested.
    ASSERT_TRUE(testing::wait_until_blocked(testing::lock_key_of(archive)));
    record({c.recorded_meanwhile});
    // Lets the other run go on. The store must be saved by then, or the run could decide on the
    // old one.
    held.reset();

    // The archive is captured by reference, so the run has to be finished before this iteration
    // ends.
    EXPECT_EQ(run.finish(), c.outcome);
    EXPECT_EQ(records_of(install_dir_), c.records);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    // record() puts only a manifest into the folder, so a `bin` here would have to come from the
    // unpacked copy.
    EXPECT_FALSE(fs::exists(toolchains_ / kBundle / "bin"));
  }
}

TEST_F(InstallTest, InstalledToolchainHoldsTheArchiveAndTheVersionRecord) {
  write_usual_index();
  const Result<InstallOutcome> outcome = install(by_version("v1.0"));
  ASSERT_TRUE(outcome) << chain_of(outcome.error());
  // Throws when the outcome is another alternative, which fails the test.
  const fs::path folder = std::get<Installed>(*outcome).directory;
  EXPECT_EQ(folder, toolchains_ / kBundle);
  // The listing includes hidden files, and the dot sorts before letters, so the version record
  // comes first.
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{".manager-version", "bin", "environment.json", "manifest.json"}));
  EXPECT_EQ(read_file(folder / "bin/tool"), "#!/bin/sh\n");
  std::ostringstream expected;
  // The expected text is written from the same `info_` that install() passes on, so it follows the
  // tool's version without a change here.
  ASSERT_TRUE(version::write_version_info(info_, expected));
  EXPECT_EQ(read_file(folder / ".manager-version"), expected.str());
  // The temporary directory became the folder: `tmp` stays, empty.
  EXPECT_TRUE(fs::is_directory(install_dir_ / "tmp"));
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

TEST_F(InstallTest, FailuresRecordNothingAndLeaveNoTemporaryDirectory) {
  // The name is a valid toolchain name in a folder that was never made, so the failure comes from
  // opening the file and not from reading its name.
  const std::string missing_path = (dir_.path() / "gone" / current_name(kBundle)).string();
  struct Case {
    std::string name;
    std::function<void(InstallTest&)> setup;
    std::function<cli::InstallOpts(const InstallTest&)> opts;
    std::string error;
  };
  // These helpers return functions that run later, in the loop, so they capture their arguments by
  // value.
  const auto version = [](std::string v) { return [v](const InstallTest&) { return by_version(v); }; };
  const auto bundle = [](std::string b) { return [b](const InstallTest&) { return by_bundle_id(b); }; };
  // Writes index entries without making their archives. The cases that use it thus also show that
  // the archive's name is judged before anything is fetched: otherwise the error would be about
  // the missing file.
  const auto index_of = [](std::vector<std::pair<std::string, std::string>> keys_and_files) {
    return [keys_and_files](InstallTest& t) {
      std::vector<json> entries;
      for (const auto& [key, filename] : keys_and_files)
        entries.push_back(t.entry(key, filename));
      t.write_index(entries);
    };
  };
  const auto none = [](InstallTest&) {};
  // An `error` is a format string in which {toolchains} stands for the toolchains root of this
  // run. In most cases an index entry or an archive is spoiled in one respect, so that the
  // installation gets as far as the step under test.
  const std::vector<Case> cases = {
      {"not a version", none, version("V1"), "Input V1 not recognizable as a version"},
      {"not a bundle id", none, bundle("a1b2c3"), "Input a1b2c3 not recognizable as a bundle-id"},
      {"version missing from the index", none, version("v9"), "No toolchain available for TVX version v9"},
      {"entry without archive",
       [](InstallTest& t) {
         // An entry of the older index version whose list of toolchains is empty: the version is
         // found, but there is no archive to fetch.
         t.write_index({{{"json_api_version", 1}, {"version", "v3.0"}, {"toolchains", json::array()}}});
       },
       version("v3.0"), "No filename found for TVX entry in toolchain index"},
      {"archive of another bundle", index_of({{"c0c0c0c0c0", current_name(kBundle)}}), bundle("c0c0c0c0c0"),
       "Identifier BundleId(\"a1b2c3d4e5\") inferred from the tarball name does not equal the requested "
       "identifier BundleId(\"c0c0c0c0c0\")"},
      {"older-form archive for a bundle", index_of({{"c0c0c0c0c0", older_name("v2.0")}}),
       bundle("c0c0c0c0c0"),
       "Identifier TvxVersion(\"v2.0\") inferred from the tarball name does not equal the requested "
       "identifier "
       "BundleId(\"c0c0c0c0c0\")"},
      {"installed bundle id whose entry names another bundle",
       [](InstallTest& t) {
         // The bundle is installed already, yet the mismatch in the index has to be reported and
         // not hidden behind AlreadyInstalled.
         t.record({{bundle_id(kBundle), {"v1.0"}}});
         t.write_index({t.entry(kBundle, current_name("c0c0c0c0c0"))});
       },
       bundle(kBundle),
       "Identifier BundleId(\"c0c0c0c0c0\") inferred from the tarball name does not equal the requested "
       "identifier BundleId(\"a1b2c3d4e5\")"},
      {"archive name ending in ..", index_of({{"c0c0c0c0c0", "archives/.."}}), bundle("c0c0c0c0c0"),
       "No filename in tarball path"},
      {"archive name of no toolchain", index_of({{"v1.0", "toolchain.tar.gz"}}), version("v1.0"),
       "Failed to find sdk version for toolchain.tar.gz. Old format - Input tarball filename did not match "
       "expected pattern | New format - Input tarball filename did not match expected pattern"},
      {"archive name that names no folder",
       [](InstallTest& t) {
         // As a folder name, `..` would lead out of the toolchains root to the install directory
         // itself, so such an identifier has to be refused.
         t.add_archive(older_name(".."), toolchain_entries("v1.0", std::nullopt));
         t.write_index({t.entry("v1.0", older_name(".."))});
       },
       version("v1.0"), "Identifier TvxVersion(\"..\") cannot name a toolchain folder"},
      {"archive file name not UTF-8", none,
       [](const InstallTest& t) {
         // The byte ff occurs in no valid UTF-8 text.
         return by_file(t.served_ / "tvx-toolchain-x86_64-linux-a1b2c3d4e5\xff.tar.gz");
       },
       "Filename not valid UTF-8"},
      {"missing archive file", none, [&](const InstallTest&) { return by_file(missing_path); },
       "Failed to unpack toolchain bundle / Failed to open toolchain tarball / Failed to open file: No such "
       "file "
       "or directory (os error 2)"},
      {"checksum mismatch",
       [](InstallTest& t) {
         t.add_archive(current_name(kBundle), toolchain_entries("v1.0", kBundle));
         // 128 hex digits are the length of a SHA-512, so the value is well formed and only its
         // content is wrong.
         t.write_index({t.entry("v1.0", current_name(kBundle), std::string(128, 'a'))});
       },
       version("v1.0"), "Downloaded tarball failed sha512 checksum"},
      {"not gzip",
       [](InstallTest& t) {
         write_file(t.served_ / current_name(kBundle), "plain text, not an archive\n");
         t.write_index({t.entry("v1.0", current_name(kBundle))});
       },
       version("v1.0"), "Failed to unpack toolchain bundle / invalid gzip header"},
      {"truncated gzip",
       [](InstallTest& t) {
         const fs::path whole = t.add_archive(current_name(kBundle), toolchain_entries("v1.0", kBundle));
         const std::string bytes = read_file(whole);
         // The file is cut before entry() hashes it, so the checksum fits the cut file and the
         // error comes from the unpacking. With the hash of the whole archive the case would stop
         // at the checksum.
         write_file(whole, bytes.substr(0, bytes.size() / 2));
         t.write_index({t.entry("v1.0", current_name(kBundle))});
       },
       version("v1.0"),
       "Failed to unpack toolchain bundle / Failed to unpack entry \"environment.json\" / unexpected end of "
       "gzip data"},
      {"archive without manifest",
       [](InstallTest& t) {
         t.add_archive(current_name(kBundle), toolchain_entries("", kBundle));
         t.write_index({t.entry(kBundle, current_name(kBundle))});
       },
       bundle(kBundle),
       "Failed to read manifest of installed toolchain / Failed to open file for reading the toolchain "
       "manifest "
       "/ No such file or directory (os error 2)"},
      {"tmp is a file",
       [](InstallTest& t) {
         fs::create_directories(t.install_dir_);
         // A plain file where the folder is expected makes the creation of the temporary directory
         // fail.
         write_file(t.install_dir_ / "tmp", "");
         t.add_archive(current_name(kBundle), toolchain_entries("v1.0", kBundle));
       },
       [](const InstallTest& t) { return by_file(t.served_ / current_name(kBundle)); },
       "Failed to create tmp directory / Not a directory (os error 20)"},
      {"a folder that a user made",
       [](InstallTest& t) {
         // The folder has no version record, so nothing shows that an installation made it, and it
         // must stay.
         fs::create_directories(t.toolchains_ / kBundle / "mine");
         t.add_archive(current_name(kBundle), toolchain_entries("v1.0", kBundle));
       },
       [](const InstallTest& t) { return by_file(t.served_ / current_name(kBundle)); },
       "Install directory {toolchains}/a1b2c3d4e5 already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir_);
    fs::remove_all(served_);
    fs::create_directories(served_);
    // An empty index is the starting point, so a version that `setup` does not add is missing, not
    // unreadable.
    write_index({});
    c.setup(*this);
    // Taken after the setup, so that toolchains and folders which the case itself put there count
    // as unchanged.
    const std::vector<std::string> records_before = records_of(install_dir_);
    const std::vector<std::string> folders_before = folders_in(toolchains_);

    // The message is used as a format string at run time, so literal braces in a case's `error`
    // would have to be doubled.
    const std::string expected =
        fmt::format(fmt::runtime(c.error), fmt::arg("toolchains", toolchains_.string()));
    EXPECT_EQ(install_described(c.opts(*this)), expected);
    EXPECT_EQ(records_of(install_dir_), records_before);
    EXPECT_EQ(folders_in(toolchains_), folders_before);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
  }
  // The version road opens the store for update before it looks at the version.
  fs::remove_all(install_dir_);
  EXPECT_EQ(install_described(by_version("2.0")), "Input 2.0 not recognizable as a version");
  // Opening the store created the file, and as nothing was saved after the refusal it stays empty.
  EXPECT_EQ(read_file(toolchains_ / "toolchains.json"), "");
}

TEST_F(InstallTest, FullDiskDuringUnpackingFailsCleanly) {
  std::vector<json> entries = toolchain_entries("v1.0", kBundle);
  // 4 << 20 is 4 MiB, four times the limit of 1 MiB set below, while the other entries stay far
  // under it. The failure therefore falls on this entry.
  entries.push_back({{"name", "bin/big"}, {"type", "file"}, {"size", 4 << 20}});
  const fs::path archive = add_archive(current_name(kBundle), entries);
  // A file-size limit stands for the full disk: writes past it fail with EFBIG instead of a signal.
  const std::string outcome = testing::in_child([&] {
    // By default this signal ends the process; when it is ignored, the write returns the error
    // that the installation has to report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return install_described(by_file(archive));
  });
  EXPECT_EQ(outcome,
            "Failed to unpack toolchain bundle / Failed to unpack entry \"bin/big\" / File too large "
            "(os error 27)");
  EXPECT_EQ(records_of(install_dir_), std::vector<std::string>{});
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
  // Uses names_in and not folders_in: not even a store file may have been left here.
  EXPECT_EQ(names_in(toolchains_), std::vector<std::string>{});
}

TEST_F(InstallTest, AFolderLeftByAnInterruptedInstallIsReplacedAndNoOther) {
  const fs::path target = toolchains_ / kBundle;
  const fs::path outside = dir_.path() / "outside";
  // Each case puts something at the target folder of kBundle and then installs that bundle from a
  // file. Only what an interrupted installation leaves, a real folder with a regular version
  // record and no owner in the store, may be replaced.
  struct Case {
    std::string name;
    std::function<void()> leave;  // what is at the target before the install
    std::vector<sdk::Toolchain> records;
    bool replaced;
    bool outside_made = false;  // `leave` made something outside the install directory
  };
  // The version record marks the folder as made by an installation, and the file half-written
  // shows later whether the old content is gone.
  const auto unpacked_folder = [&] {
    fs::create_directories(target / "bin");
    write_file(target / kManagerVersionFile, "{}");
    write_file(target / "bin/half-written", "x");
  };
  const std::vector<Case> cases = {
      {"folder with its version record", unpacked_folder, {}, true},
      {"folder without a version record",
       [&] {
         fs::create_directories(target / "bin");
         write_file(target / "bin/half-written", "x");
       },
       {},
       false},
      {"version record that is a link",
       [&] {
         fs::create_directories(target);
         write_file(outside, "{}");
         // A link is not accepted as a version record, even though it leads to a file with the
         // right content.
         fs::create_symlink(outside, target / kManagerVersionFile);
       },
       {},
       false,
       true},
      {"version record that is a folder",
       [&] { fs::create_directories(target / kManagerVersionFile); },
       {},
       false},
      {"link to a folder with a version record",
       [&] {
         fs::create_directories(outside);
         write_file(outside / kManagerVersionFile, "{}");
         // Here the target itself is the link. Replacing it could touch a folder outside the
         // install directory, so it must be refused although a version record is visible through
         // it.
         fs::create_directory_symlink(outside, target);
       },
       {},
       false,
       true},
      {"file", [&] { write_file(target, "{}"); }, {}, false},
      // Both identifiers name the same folder, which belongs to the recorded one.
      {"folder of another record", unpacked_folder, {{tvx_version(kBundle), {"v0"}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_dir_);
    // This path lies beside the install directory, so clearing that one does not remove it.
    fs::remove_all(outside);
    fs::remove_all(served_);
    fs::create_directories(served_);
    const fs::path archive = add_archive(current_name(kBundle), toolchain_entries("v1.0", kBundle));
    // Some cases put a file or a link directly into this folder, so it has to exist before `leave`
    // runs.
    fs::create_directories(toolchains_);
    // Recorded first (with a manifest in the shared folder), then left over.
    if (!c.records.empty()) {
      record(c.records);
      // record() has just made the target with a manifest in it. It is removed so that `leave`
      // alone decides what is there, while the record stays in the store.
      fs::remove_all(target);
    }
    c.leave();

    const std::string outcome = install_described(by_file(archive));
    if (c.replaced) {
      EXPECT_EQ(
          outcome,
          "Installed BundleId(\"a1b2c3d4e5\") in toolchains/a1b2c3d4e5 selecting BundleId(\"a1b2c3d4e5\")");
      EXPECT_EQ(read_file(target / "bin/tool"), "#!/bin/sh\n");
      // The old folder must be replaced as a whole; unpacking over it would leave this file
      // behind.
      EXPECT_FALSE(fs::exists(target / "bin/half-written"));
      EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(outcome, fmt::format("Install directory {} already exists", target.string()));
      // Only the archive brings this file, so its absence shows that nothing was unpacked into the
      // existing target.
      EXPECT_FALSE(fs::exists(target / "bin/tool"));
      // symlink_status looks at the link itself, so the case with a linked target passes only if
      // the link is still there.
      EXPECT_TRUE(fs::exists(fs::symlink_status(target)));
    }
    if (c.outside_made) {
      // `outside` is either the record file itself or a folder that holds one. In both cases its
      // content must survive, which shows that no link was followed to delete or overwrite it.
      EXPECT_EQ(read_file(fs::is_directory(outside) ? outside / kManagerVersionFile : outside), "{}");
    }
  }
}

}  // namespace
}  // namespace quendal::install
