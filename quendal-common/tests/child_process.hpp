// Test helpers: running code in a child process with its own standard streams, capturing fd 1.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quendal::testing {

inline std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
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
  const int file = mkstemp(path);
  unlink(path);
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  lseek(file, 0, SEEK_SET);
  std::string text = read_all(file);
  close(file);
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
  if (pipe(err_pipe) != 0)
    std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(err_pipe[0]);
    dup2(err_pipe[1], STDERR_FILENO);
    close(err_pipe[1]);
    prepare();
    body();
    _exit(0);
  }
  close(err_pipe[1]);
  ChildOutcome outcome;
  outcome.stderr_text = read_all(err_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

}  // namespace quendal::testing
