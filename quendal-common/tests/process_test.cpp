/*
 * Checks how child processes are started, given their environment and streams, and waited for. A
 * `Command` either goes to `run_and_wait`, which returns status and captured text together, or to
 * `start_child`, whose result is later passed to `wait_child`. Short `sh` scripts play the child
 * and report what they see through their output or exit status. Trouble with starting or waiting
 * comes back as an error with a message, while a child that ran and failed is an ordinary result.
 */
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

// Input comes from the null device, so a script that reads gets end of file and cannot wait for
// the test's own input. Both outputs are captured, which suits `run_and_wait`; `start_child`
// refuses such a command.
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
  // A status other than zero is still a value: the run itself worked, and `success()` tells the
  // difference.
  EXPECT_EQ(ran->status, 7);
  EXPECT_FALSE(ran->success());
  EXPECT_EQ(ran->stdout_text.substr(0, 3), "out");
  // 3 bytes of "out" and 200000 zero bytes. The text keeps zero bytes, so its size counts them.
  EXPECT_EQ(ran->stdout_text.size(), 200003u);
  EXPECT_EQ(ran->stderr_text.substr(0, 3), "err");
  EXPECT_EQ(ran->stderr_text.size(), 100003u);
}

TEST(RunAndWait, NullInputAndUncapturedOutputs) {
  // `cat` ends at once on the null input. The path names the shell by `$$` because inside `$(...)`
  // the standard output of `readlink` itself is a pipe.
  Command command = shell("cat; out=$(readlink /proc/$$/fd/1); echo \"$out\" >&2");
  command.stdout_mode = OutputMode::Null;
  const auto ran = platform::run_and_wait(command);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->status, 0);
  EXPECT_EQ(ran->stdout_text, "");
  EXPECT_EQ(ran->stderr_text, "/dev/null\n");
}

TEST(RunAndWait, EnvironmentChangesApplyInOrder) {
  // Both variables are set in this process, so the child would inherit them; the command removes
  // one and leaves the other.
  ScopedEnv removed("QUENDAL_TEST_REMOVED", "present");
  ScopedEnv kept("QUENDAL_TEST_KEPT", "kept");
  Command command =
      shell(R"(printf '%s|%s|%s|%s' "$ADDED" "${QUENDAL_TEST_REMOVED-unset}" "$QUENDAL_TEST_KEPT" "$TWICE")");
  // Applied from front to back: TWICE ends as "second", and GONE is set and then removed. An entry
  // without a value removes the variable.
  command.env = {{"ADDED", "yes"},   {"QUENDAL_TEST_REMOVED", std::nullopt},
                 {"TWICE", "first"}, {"TWICE", "second"},
                 {"GONE", "x"},      {"GONE", std::nullopt}};
  // Element 2 is the script, after "sh" and "-c". The form `${GONE-unset}` prints "unset" for a
  // missing variable but not for an empty one.
  command.argv[2] += R"(; printf '|%s' "${GONE-unset}")";
  const auto ran = platform::run_and_wait(command);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->stdout_text, "yes|unset|kept|second|unset");
  // The changes are for the child; this process keeps its own environment.
  EXPECT_STREQ(std::getenv("QUENDAL_TEST_REMOVED"), "present");
}

TEST(RunAndWait, WorkingDirectoryAndTheChildsOwnPath) {
  const TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "tools");
  // The interpreter is given by its full path and the script uses shell built-ins, since PATH will
  // hold nothing but the tools directory.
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
  // The temporary directory may be reached through a symbolic link, so the expected path is
  // resolved first.
  EXPECT_EQ(ran->stdout_text, "hello from " + std::filesystem::canonical(tmp.path()).string());
}

TEST(RunAndWait, SignalDeathCountsAs128PlusTheSignal) {
  // The child gets SIGPIPE at its default even when this process ignores it.
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  const auto term = platform::run_and_wait(shell("kill -TERM $$"));
  const auto pipe = platform::run_and_wait(shell("kill -PIPE $$"));
  // Restored before the assertions, because a failing one leaves the test at once and SIGPIPE
  // would stay ignored.
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(term.has_value());
  ASSERT_TRUE(pipe.has_value());
  // SIGTERM is 15, which gives 143; SIGPIPE is 13, which gives 141.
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
  // The search path holds just this directory, so the file is found but lacks the execute
  // permission, and the error differs from that of a missing program.
  not_executable.env = {{"PATH", tmp.path().string()}};
  Command missing_dir = shell("true");
  missing_dir.working_dir = tmp.path() / "missing";
  // The length is given because a plain literal would end at the zero byte: six characters, the
  // zero and the "b" make 8.
  Command nul = shell(std::string("echo a\0b", 8));
  Command empty_name = shell("true");
  empty_name.env = {{"", "x"}};
  Command name_with_equals = shell("true");
  // Joined as name, "=" and value this would read "PATH=/evil:=x" and set PATH, so a name
  // containing "=" is refused.
  name_with_equals.env = {{"PATH=/evil:", "x"}};
  const Case cases[] = {
      {missing_program, "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
      {missing_dir, "No such file or directory (os error 2)"},
      {nul, "command or environment contains NUL byte(s)"},
      {empty_name, "environment variable name \"\" is empty or contains \"=\""},
      {name_with_equals, "environment variable name \"PATH=/evil:\" is empty or contains \"=\""},
      {Command{}, "no program to run"},
  };
  for (const Case& c : cases) {
    const auto ran = platform::run_and_wait(c.command);
    ASSERT_FALSE(ran.has_value()) << c.message;
    EXPECT_EQ(ran.error().message(), c.message);
  }
}

TEST(StartChild, RunsWhileTheCallerGoesOnAndIsWaitedForLater) {
  const TempDir tmp;
  const std::filesystem::path gate = tmp.path() / "gate";
  // The child waits for a file that only this process makes after the start has returned.
  Command command;
  // The "sh" after the script becomes `$0` and the path becomes `$1`, so the path needs no quoting
  // inside the script.
  command.argv = {"sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; exit 5", "sh", gate.string()};
  const auto child = platform::start_child(command);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  // The gate does not exist before this line, so a `start_child` that waited for the end of the
  // child would never get here.
  testing::write_file(gate, "");
  const auto status = platform::wait_child(*child);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 5);
}

TEST(StartChild, StatusOfTheEnd) {
  struct Case {
    std::string script;
    int status;
  };
  // 255 is the largest status a child can exit with. A killed child counts as 128 plus the signal,
  // here 137.
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -KILL $$", 128 + SIGKILL}};
  for (const Case& c : cases) {
    Command command;
    command.argv = {"sh", "-c", c.script};
    const auto child = platform::start_child(command);
    ASSERT_TRUE(child.has_value()) << c.script;
    const auto status = platform::wait_child(*child);
    ASSERT_TRUE(status.has_value()) << c.script;
    EXPECT_EQ(*status, c.status) << c.script;
  }
}

TEST(StartChild, FailuresOfTheStartAndOfTheWait) {
  Command missing;
  missing.argv = {"quendal-no-such-program"};
  const auto not_started = platform::start_child(missing);
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error().message(), "No such file or directory (os error 2)");

  // Only `run_and_wait` reads what a child captures.
  for (auto mode : {&Command::stdout_mode, &Command::stderr_mode}) {
    Command capturing;
    capturing.argv = {"true"};
    capturing.*mode = OutputMode::Capture;
    const auto refused = platform::start_child(capturing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  }

  Command quick;
  quick.argv = {"true"};
  const auto child = platform::start_child(quick);
  ASSERT_TRUE(child.has_value());
  // This wait collects the child and its status, which the system hands out once.
  ASSERT_TRUE(platform::wait_child(*child).has_value());
  // A child already reaped is no child of this process any more.
  const auto again = platform::wait_child(*child);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "No child processes (os error 10)");
}

TEST(NewTerminalCommand, IsNotAvailableHere) {
  const auto terminal = platform::new_terminal_command();
  ASSERT_FALSE(terminal.has_value());
  // The message names the system, so this expectation holds for Linux builds.
  EXPECT_EQ(terminal.error().message(), "Launching a new terminal is not supported on Linux");
}

TEST(CurrentExecutable, IsThisTestProgram) {
  const auto exe = platform::current_executable();
  ASSERT_TRUE(exe.has_value());
  // Tied to the name of the built test binary; renaming that target means changing this line.
  EXPECT_EQ(exe->filename(), "quendal-common-tests");
}

}  // namespace
}  // namespace quendal
