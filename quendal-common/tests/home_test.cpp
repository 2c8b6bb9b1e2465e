/*
 * Checks home directory lookup, the per-tool config and cache folders, the fixed error texts and
 * the launching of a desktop handler. The lookup tests set environment variables through scoped
 * objects and compare the returned paths with literal strings or with the passwd entry of the
 * current user. The launch tests put a shell script named xdg-open first on PATH and read back the
 * record it writes. Environment variables are process-wide state, so each override must be alive
 * while the call under test runs.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <quendal/common/home.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>

namespace quendal {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string passwd_dir() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

// An unset variable (nullopt) and one set to an empty string are separate inputs here. An empty
// QUENDAL_HOME is used as it is and gives "", while an empty USERPROFILE or HOME falls through to
// the next source.
struct HomeCase {
  const char* what;
  std::optional<std::string> quendal_home;
  std::optional<std::string> user_profile;
  std::optional<std::string> home;
  std::string expected;  // "<passwd>" stands for the passwd entry's directory
};

TEST(Home, SourcesInOrder) {
  const HomeCase cases[] = {
      {"QUENDAL_HOME wins", "/q", "/u", "/h", "/q"},
      {"empty QUENDAL_HOME", "", "/u", "/h", ""},
      {"relative QUENDAL_HOME", "rel/dir", "/u", "/h", "rel/dir"},
      {"QUENDAL_HOME not UTF-8", "/q/\xff\xfe", "/u", "/h", "/q/\xff\xfe"},
      {"trailing separator kept", "/q/", std::nullopt, std::nullopt, "/q/"},
      {"USERPROFILE", std::nullopt, "/u", "/h", "/u/.quendal"},
      {"empty USERPROFILE", std::nullopt, "", "/h", "/h/.quendal"},
      {"empty HOME", std::nullopt, std::nullopt, "", "<passwd>/.quendal"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, "<passwd>/.quendal"},
  };
  for (const HomeCase& c : cases) {
    ScopedEnv quendal_home("QUENDAL_HOME", c.quendal_home);
    ScopedEnv user_profile("USERPROFILE", c.user_profile);
    ScopedEnv home("HOME", c.home);
    std::string expected = c.expected;
    // The 8 is the length of "<passwd>", so for an entry directory of /home/u the text
    // "<passwd>/.quendal" becomes "/home/u/.quendal".
    if (expected.starts_with("<passwd>"))
      expected.replace(0, 8, passwd_dir());
    const auto dir = home::home_dir();
    ASSERT_TRUE(dir.has_value()) << c.what;
    // Comparing native strings keeps the check exact: path equality works by element and would
    // accept a doubled separator.
    EXPECT_EQ(dir->native(), expected) << c.what;
  }
}

TEST(Home, ProfileDirectory) {
  // Empty rather than unset, so both checks below also show that an empty value is passed over.
  ScopedEnv user_profile("USERPROFILE", "");
  {
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(home::user_profile_dir(), std::filesystem::path("/h"));
  }
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(home::user_profile_dir(), std::filesystem::path(passwd_dir()));
}

TEST(Home, ToolFoldersAndNothingCreated) {
  const TempDir tmp;
  // This directory is never created, so the final check proves that asking for the folders leaves
  // the disk untouched.
  const std::string root = (tmp.path() / "missing").string();
  struct Case {
    std::string quendal_home;
    std::string config;
    std::string cache;
  };
  const Case cases[] = {
      {"", "config/quendal-toolchain-manager", "cache/quendal-toolchain-manager"},
      {root, root + "/config/quendal-toolchain-manager", root + "/cache/quendal-toolchain-manager"},
      {root + "/", root + "/config/quendal-toolchain-manager", root + "/cache/quendal-toolchain-manager"},
  };
  for (const Case& c : cases) {
    ScopedEnv quendal_home("QUENDAL_HOME", c.quendal_home);
    EXPECT_EQ(home::config_dir("quendal-toolchain-manager")->native(), c.config);
    EXPECT_EQ(home::cache_dir("quendal-toolchain-manager")->native(), c.cache);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(Home, FixedErrors) {
  const Error not_found = home::home_not_found_error();
  EXPECT_EQ(not_found.message(), "Home directory not found");
  EXPECT_EQ(not_found.kind(), ErrorKind::NotFound);
  const Error nul = home::nul_path_error();
  EXPECT_EQ(nul.message(), "path contains NUL byte(s)");
  EXPECT_EQ(nul.kind(), ErrorKind::InvalidInput);
}

TEST(CommandError, Texts) {
  using home::CommandError;
  struct Case {
    CommandError error;
    std::vector<std::string> chain;
  };
  // Captured stderr is trimmed at both ends but keeps its inner line breaks, and output of
  // whitespace alone drops the stderr section. The status 0xc0000005 becomes -1073741819 as an int
  // and is expected in hex, unlike the small codes.
  const Case cases[] = {
      {CommandError::exit_status("xdg-open /doc", 3, ""),
       {"command 'xdg-open /doc' did not execute successfully; exit code: 3"}},
      {CommandError::exit_status("xdg-open /doc", 4, "  \n no handler\nfor it \r\n"),
       {"command 'xdg-open /doc' did not execute successfully; exit code: 4\ncommand stderr:\nno "
        "handler\nfor it"}},
      {CommandError::exit_status("tool", 1, " \t\r\n \n"),
       {"command 'tool' did not execute successfully; exit code: 1"}},
      {CommandError::exit_status("tool", static_cast<int>(0xc0000005u), ""),
       {"command 'tool' did not execute successfully; exit code: 0xc0000005"}},
      {CommandError::io(Error::from_errno(ENOENT)), {"IO error", "No such file or directory (os error 2)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.chain.front());
    // The chain runs from the outer message to its cause, so the io form has two entries and an
    // exit status has one.
    EXPECT_EQ(c.error.to_error().chain(), c.chain);
  }
  EXPECT_EQ(CommandError::io(home::nul_path_error()).as_io()->kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(CommandError::exit_status("tool", 2, "x").as_exit_status()->status, 2);
}

// A fake desktop handler first on PATH that records its arguments and where its streams point.
class OpenWithShell : public ::testing::Test {
 protected:
  // The script inspects /proc/$$ because $$ stays the main shell's pid inside $(...), where
  // readlink's own stdout is a pipe. It must be made executable, or the PATH search would not run
  // it.
  void SetUp() override {
    std::filesystem::create_directory(bin());
    testing::write_file(
        bin() / "xdg-open",
        "#!/bin/sh\n"
        "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
        "printf '%s\\n' \"$@\" \"$in\" \"$out\" \"$err\" > \"$FAKE_RECORD\"\n"
        "echo 'no handler' >&2\n"
        "exit \"${FAKE_STATUS:-0}\"\n");
    std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
  }
  std::filesystem::path bin() const { return tmp_.path() / "bin"; }
  std::filesystem::path record() const { return tmp_.path() / "record"; }

  // Must stay declared before the two overrides, since their initializers call tmp_.path() and
  // members are built in declaration order.
  TempDir tmp_;
  ScopedEnv path_{"PATH", (tmp_.path() / "bin").string() + ":" + std::getenv("PATH")};
  ScopedEnv record_{"FAKE_RECORD", (tmp_.path() / "record").string()};
};

TEST_F(OpenWithShell, RunsTheHandlerWithStreamsOnDevNull) {
  ASSERT_TRUE(home::open_with_shell("/docs/index html.html").has_value());
  // printf writes one line per argument, so a path split at its space would show up as two lines.
  // Reading the record at once relies on the call having waited for the handler.
  EXPECT_EQ(testing::read_file(record()), "/docs/index html.html\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(OpenWithShell, FailingStatusIsTheExitStatusForm) {
  ScopedEnv status("FAKE_STATUS", "3");
  const auto opened = home::open_with_shell("https://example.test/x");
  ASSERT_FALSE(opened.has_value());
  ASSERT_NE(opened.error().as_exit_status(), nullptr);
  EXPECT_EQ(opened.error().message(),
            "command 'xdg-open https://example.test/x' did not execute successfully; exit code: 3");
}

TEST_F(OpenWithShell, NulFailsBeforeAnythingStarts) {
  // The explicit length keeps the bytes after the NUL; built from the bare literal, the view would
  // end at "/a".
  const auto opened = home::open_with_shell(std::string_view("/a\0b", 4));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_error().chain(),
            (std::vector<std::string>{"IO error", "path contains NUL byte(s)"}));
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(OpenWithShell, MissingHandlerIsAnIoError) {
  // Points at the parent of bin, which holds no xdg-open itself, and PATH lookup does not descend
  // into subdirectories.
  ScopedEnv path("PATH", tmp_.path().string());
  const auto opened = home::open_with_shell("/doc");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_error().chain(),
            (std::vector<std::string>{"IO error", "No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace quendal
