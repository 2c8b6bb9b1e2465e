#include <gtest/gtest.h>

#include <csignal>
#include <quendal/common/platform/process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <quendal/testing/temp_dir.hpp>

namespace quendal {
namespace {

using platform::Command;
using platform::InputMode;
using platform::OutputMode;
using testing::ScopedEnv;
using testing::TempDir;

Command shell(const std::string& script) {
  Command command;
  command.argv = {"sh", "-c", script};
  command.stdin_mode = InputMode::Null;
  command.stdout_mode = OutputMode::Capture;
  command.stderr_mode = OutputMode::Capture;
  return command;
}

TEST(RunAndWait, CapturesBothStreamsAndTheStatus) {
  // More than a pipe buffer on each stream: reading only one of them would stall the child.
  const auto ran = platform::run_and_wait(
      shell("printf out; printf err >&2; head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2; exit 7"));
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->status, 7);
  EXPECT_FALSE(ran->success());
  EXPECT_EQ(ran->stdout_text.substr(0, 3), "out");
  EXPECT_EQ(ran->stdout_text.size(), 200003u);
  EXPECT_EQ(ran->stderr_text.substr(0, 3), "err");
  EXPECT_EQ(ran->stderr_text.size(), 100003u);
}

TEST(RunAndWait, NullInputAndUncapturedOutputs) {
  Command command = shell("cat; out=$(readlink /proc/$$/fd/1); echo \"$out\" >&2");
  command.stdout_mode = OutputMode::Null;
  const auto ran = platform::run_and_wait(command);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->status, 0);
  EXPECT_EQ(ran->stdout_text, "");
  EXPECT_EQ(ran->stderr_text, "/dev/null\n");
}

TEST(RunAndWait, EnvironmentChangesApplyInOrder) {
  ScopedEnv removed("QUENDAL_TEST_REMOVED", "present");
  ScopedEnv kept("QUENDAL_TEST_KEPT", "kept");
  Command command =
      shell(R"(printf '%s|%s|%s|%s' "$ADDED" "${QUENDAL_TEST_REMOVED-unset}" "$QUENDAL_TEST_KEPT" "$TWICE")");
  command.env = {{"ADDED", "yes"},   {"QUENDAL_TEST_REMOVED", std::nullopt},
                 {"TWICE", "first"}, {"TWICE", "second"},
                 {"GONE", "x"},      {"GONE", std::nullopt}};
  command.argv[2] += R"(; printf '|%s' "${GONE-unset}")";
  const auto ran = platform::run_and_wait(command);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->stdout_text, "yes|unset|kept|second|unset");
  EXPECT_STREQ(std::getenv("QUENDAL_TEST_REMOVED"), "present");
}

TEST(RunAndWait, WorkingDirectoryAndTheChildsOwnPath) {
  const TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "tools");
  testing::write_file(tmp.path() / "tools" / "hello-tool", "#!/bin/sh\nprintf 'hello from %s' \"$(pwd)\"\n");
  std::filesystem::permissions(tmp.path() / "tools" / "hello-tool", std::filesystem::perms::owner_all);
  Command command;
  command.argv = {"hello-tool"};
  // A relative PATH entry is found against the child's directory.
  command.env = {{"PATH", "tools"}};
  command.working_dir = tmp.path();
  command.stdout_mode = OutputMode::Capture;
  const auto ran = platform::run_and_wait(command);
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->stdout_text, "hello from " + std::filesystem::canonical(tmp.path()).string());
}

TEST(RunAndWait, SignalDeathCountsAs128PlusTheSignal) {
  // The child gets SIGPIPE at its default even when this process ignores it.
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  const auto term = platform::run_and_wait(shell("kill -TERM $$"));
  const auto pipe = platform::run_and_wait(shell("kill -PIPE $$"));
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(term.has_value());
  ASSERT_TRUE(pipe.has_value());
  EXPECT_EQ(term->status, 128 + SIGTERM);
  EXPECT_EQ(pipe->status, 128 + SIGPIPE);
}

TEST(RunAndWait, FailuresToStart) {
  const TempDir tmp;
  testing::write_file(tmp.path() / "not-executable", "#!/bin/sh\n");
  struct Case {
    Command command;
    std::string message;
  };
  Command missing_program;
  missing_program.argv = {"quendal-no-such-program"};
  Command not_executable;
  not_executable.argv = {"not-executable"};
  not_executable.env = {{"PATH", tmp.path().string()}};
  Command missing_dir = shell("true");
  missing_dir.working_dir = tmp.path() / "missing";
  Command nul = shell(std::string("echo a\0b", 8));
  const Case cases[] = {
      {missing_program, "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
      {missing_dir, "No such file or directory (os error 2)"},
      {nul, "command or environment contains NUL byte(s)"},
      {Command{}, "no program to run"},
  };
  for (const Case& c : cases) {
    const auto ran = platform::run_and_wait(c.command);
    ASSERT_FALSE(ran.has_value()) << c.message;
    EXPECT_EQ(ran.error().message(), c.message);
  }
}

TEST(CurrentExecutable, IsThisTestProgram) {
  const auto exe = platform::current_executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(exe->filename(), "quendal-common-tests");
}

}  // namespace
}  // namespace quendal
