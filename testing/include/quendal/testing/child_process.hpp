// Test helpers: running code in a forked child and collecting what it writes, sends back and how it ends.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quendal::testing {

// Everything that can still be read from `fd`, up to its end or an error.
inline std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs `body` with file descriptor 1 pointing at a fresh temporary file; returns what reached it.
inline std::string capture_stdout(const std::function<void()>& body) {
  std::fflush(stdout);
  char path[] = "/tmp/quendal-stdout-XXXXXX";
  const int file = ::mkstemp(path);
  ::unlink(path);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  body();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::lseek(file, 0, SEEK_SET);
  std::string text = read_all(file);
  ::close(file);
  return text;
}

struct ChildOutcome {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string stderr_text;
};

// Forks; the child sends standard error into a pipe read here, runs `prepare` (to rearrange its other
// streams) and `body`, and exits with status 0 when `body` returns.
inline ChildOutcome run_in_child(const std::function<void()>& prepare, const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int err_pipe[2];
  if (::pipe(err_pipe) != 0)
    std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(err_pipe[0]);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(err_pipe[1]);
    prepare();
    body();
    ::_exit(0);
  }
  ::close(err_pipe[1]);
  ChildOutcome outcome;
  outcome.stderr_text = read_all(err_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

// Which of this process's open files a forked child keeps.
enum class OpenFiles {
  Inherit,      // all of them
  CloseOthers,  // none but its own standard streams, so none of this process's locks
};

// How a forked run ended: its wait status and the text its body returned.
struct ForkedOutcome {
  int status = 0;
  std::string output;
};

// A forked child that runs `body` and sends back the text it returns; waited for at the latest when dropped.
class ForkedRun {
 public:
  explicit ForkedRun(const std::function<std::string()>& body, OpenFiles files = OpenFiles::Inherit) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (::pipe(fds) != 0)
      std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      if (files == OpenFiles::CloseOthers) {
        const unsigned out = static_cast<unsigned>(fds[1]);
        if (out > 3)
          ::close_range(3, out - 1, 0);
        ::close_range(out + 1, ~0U, 0);
      }
      const std::string text = body();
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    pipe_ = fds[0];
  }
  ForkedRun(const ForkedRun&) = delete;
  ForkedRun& operator=(const ForkedRun&) = delete;
  ~ForkedRun() {
    if (pid_ > 0)
      (void)wait();
  }

  // Waits for the child to end and gives its wait status and what it sent.
  ForkedOutcome wait() {
    ForkedOutcome outcome;
    outcome.output = read_all(pipe_);
    ::close(pipe_);
    ::waitpid(pid_, &outcome.status, 0);
    pid_ = -1;
    return outcome;
  }

  // Waits for the child to end and gives what it sent; a child that did not exit with status 0 fails the
  // test.
  std::string finish() {
    ForkedOutcome outcome = wait();
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
        << "the child ended abnormally, wait status " << outcome.status;
    return std::move(outcome.output);
  }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
};

// Another run of the program: a forked child that keeps none of this process's open files (so none of its
// locks) and sends back the text its body returns.
class OtherRun : public ForkedRun {
 public:
  explicit OtherRun(const std::function<std::string()>& body) : ForkedRun(body, OpenFiles::CloseOthers) {}
};

// Runs `body` in a forked child and gives its wait status and the text it returned.
inline ForkedOutcome run_forked(const std::function<std::string()>& body) {
  ForkedRun run(body);
  return run.wait();
}

// Runs `body` in a forked child (so that it may change the process's one-time state) and gives the text it
// returned; a child that did not exit with status 0 fails the test.
inline std::string in_child(const std::function<std::string()>& body) {
  ForkedRun run(body);
  return run.finish();
}

}  // namespace quendal::testing
