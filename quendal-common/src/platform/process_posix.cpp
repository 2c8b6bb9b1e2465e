/*
 * Runs programs with posix_spawn, either waiting for them with their output captured or leaving
 * the caller to wait. Both ways go through one start step, which checks the command, builds the
 * child's environment, finds the program in that environment's PATH and prepares descriptors,
 * working directory and signals before spawning. For captured output, the parent then closes its
 * write ends, reads both pipes to their end and only after that collects the exit status; this
 * order keeps parent and child from blocking on each other.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <quendal/common/platform/process.hpp>
#include <string_view>

extern char** environ;

namespace quendal::platform {
namespace {

// Arguments and environment entries reach the child as C strings, which a NUL inside would
// silently cut short.
bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The child's environment as "NAME=value" entries.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    entries.emplace_back(*e);
  // Changes apply in order, so the last one for a name wins. Each first drops the inherited
  // entries of that name, and one without a value leaves the variable unset. The "=" check keeps a
  // change of "PATH" from touching "PATHEXT=x".
  for (const EnvChange& change : changes) {
    std::erase_if(entries, [&](const std::string& entry) {
      return entry.size() > change.name.size() && entry.compare(0, change.name.size(), change.name) == 0 &&
             entry[change.name.size()] == '=';
    });
    if (change.value)
      entries.push_back(change.name + "=" + *change.value);
  }
  return entries;
}

// The view returned points into `entries`, which must outlive it.
std::optional<std::string_view> lookup(const std::vector<std::string>& entries, std::string_view name) {
  for (const std::string& entry : entries) {
    const std::string_view view(entry);
    if (view.size() > name.size() && view.substr(0, name.size()) == name && view[name.size()] == '=')
      return view.substr(name.size() + 1);
  }
  return std::nullopt;
}

// The file to execute for `program`, searched like execvp does but in the child's PATH and relative
// to the child's working directory, which is where a relative entry will be resolved.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env,
                                    const std::optional<std::filesystem::path>& working_dir) {
  if (program.find('/') != std::string::npos)
    return program;
  // The default applies only when PATH is unset. A PATH that is set but empty yields one empty
  // entry, which means the working directory.
  const std::string_view path_list = lookup(env, "PATH").value_or("/bin:/usr/bin");
  // A regular file that may not be executed turns this into EACCES, but the search goes on, as a
  // later directory may hold a usable one.
  int failure = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path_list.find(':', start);
    std::string dir(
        path_list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (dir.empty())
      dir = ".";
    std::string candidate = std::move(dir);
    candidate.append("/").append(program);
    std::filesystem::path probe(candidate);
    // The probe runs in this process, while the result is used after the child has changed
    // directory. With working directory "/srv" and PATH entry "bin", "/srv/bin/tool" is tested but
    // "bin/tool" is returned; returning a relative probe would apply the working directory twice.
    if (working_dir && probe.is_relative())
      probe = *working_dir / probe;
    struct stat st {};
    if (stat(probe.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(probe.c_str(), X_OK) == 0)
        return candidate;
      failure = EACCES;
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return fail(Error::from_errno(failure));
}

// Owns the spawn actions and destroys them on every return path. Copying is disabled because two
// owners would destroy the same object.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
};

// Both ends of a pipe, closed when dropped.
struct Pipe {
  // -1 marks an end as closed, so closing twice does nothing and the destructor can follow an
  // explicit close.
  int read_end = -1;
  int write_end = -1;
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0)
      ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0)
      ::close(write_end);
    write_end = -1;
  }
};

// Sets up `target_fd` of the child for `mode`; `pipe` is opened for Capture.
Result<> add_output(FileActions& actions, OutputMode mode, int target_fd, Pipe& pipe) {
  switch (mode) {
    case OutputMode::Inherit:
      return {};
    case OutputMode::Null:
      if (const int rc = posix_spawn_file_actions_addopen(actions.get(), target_fd, "/dev/null", O_WRONLY, 0))
        return fail(Error::from_errno(rc));
      return {};
    case OutputMode::Capture: {
      // Close-on-exec keeps the pipe from leaking into children that other threads start meanwhile.
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0)
        return fail(Error::last_os_error());
      pipe.read_end = fds[0];
      pipe.write_end = fds[1];
      // The duplicate made by dup2 lacks close-on-exec, so the child keeps `target_fd` while the
      // original pipe ends close at exec.
      if (const int rc = posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end, target_fd))
        return fail(Error::from_errno(rc));
      return {};
    }
  }
  return {};
}

// Reads both pipes (either may be closed already) until end of file on each.
void drain(Pipe& out, std::string& out_text, Pipe& err, std::string& err_text) {
  // Both pipes are polled together because a child blocked on a full stderr pipe would never end
  // its stdout if that were read first.
  std::array<char, 8192> buffer{};
  for (;;) {
    std::array<pollfd, 2> fds{};
    std::array<std::pair<Pipe*, std::string*>, 2> targets{};
    nfds_t count = 0;
    // The poll set is rebuilt each round from the pipes still open, so `targets[i]` always belongs
    // to `fds[i]` even when just stderr is left.
    for (auto [pipe, text] : {std::pair{&out, &out_text}, std::pair{&err, &err_text}}) {
      if (pipe->read_end < 0)
        continue;
      fds[count] = pollfd{pipe->read_end, POLLIN, 0};
      targets[count] = {pipe, text};
      ++count;
    }
    if (count == 0)
      return;
    if (poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up may be reported without POLLIN, so any event leads to a read, whose 0 then
      // closes the pipe.
      if (fds[i].revents == 0)
        continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0)
        targets[i].second->append(buffer.data(), static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        targets[i].first->close_read();
    }
  }
}

// A child killed by a signal gives 128 plus its number, as shells do: SIGKILL, 9, gives 137.
Result<int> wait_for(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR)
      return fail(Error::last_os_error());
  }
  if (WIFSIGNALED(raw))
    return 128 + WTERMSIG(raw);
  return WEXITSTATUS(raw);
}

// Starts `command` with the pipes of its Capture modes in `out` and `err`, whose write ends this
// process has closed once the child holds them.
Result<pid_t> start(const Command& command, Pipe& out, Pipe& err) {
  if (command.argv.empty())
    return fail("no program to run", ErrorKind::InvalidInput);
  bool nul = false;
  for (const std::string& arg : command.argv)
    nul = nul || holds_nul(arg);
  for (const EnvChange& change : command.env)
    nul = nul || holds_nul(change.name) || (change.value && holds_nul(*change.value));
  if (nul)
    return fail("command or environment contains NUL byte(s)", ErrorKind::InvalidInput);
  // Such a name would read as another variable, or as none, in the child.
  for (const EnvChange& change : command.env) {
    if (change.name.empty() || change.name.find('=') != std::string::npos)
      return fail(fmt::format("environment variable name \"{}\" is empty or contains \"=\"", change.name),
                  ErrorKind::InvalidInput);
  }

  // `env` comes before the program search, which reads PATH from it, and must live until the spawn
  // because `envp` points into its strings.
  const std::vector<std::string> env = child_environment(command.env);
  const std::string program = QTRY(resolve_program(command.argv.front(), env, command.working_dir));

  FileActions actions;
  if (command.stdin_mode == InputMode::Null) {
    if (const int rc =
            posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return fail(Error::from_errno(rc));
  }
  QTRY(add_output(actions, command.stdout_mode, STDOUT_FILENO, out));
  QTRY(add_output(actions, command.stderr_mode, STDERR_FILENO, err));
  if (command.working_dir) {
    if (const int rc = posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str()))
      return fail(Error::from_errno(rc));
  }

  // This process ignores SIGPIPE so that a closed pipe is a write error; the child must not inherit that.
  SpawnAttributes attr;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  for (const int signal : command.default_signals)
    sigaddset(&defaults, signal);
  // The empty mask starts the child with no signal blocked, whatever this thread blocks; a blocked
  // signal would otherwise stay blocked across exec.
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  posix_spawnattr_setsigmask(attr.get(), &unblocked);
  // Without these flags posix_spawn disregards both signal sets.
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  for (const std::string& arg : command.argv)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& entry : env)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno.
  if (const int rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data()))
    return fail(Error::from_errno(rc));
  // While this process holds a write end, reading the pipe never reaches end of file, and `drain`
  // would wait forever.
  out.close_write();
  err.close_write();
  return pid;
}

}  // namespace

Result<CommandOutput> run_and_wait(const Command& command) {
  Pipe out;
  Pipe err;
  const pid_t pid = QTRY(start(command, out, err));
  CommandOutput result;
  // Reading comes before waiting: a child with more output than a pipe holds could not exit until
  // somebody reads it.
  drain(out, result.stdout_text, err, result.stderr_text);
  result.status = QTRY(wait_for(pid));
  return result;
}

// Capture is refused because the pipes close when this function returns, leaving nobody to read
// the output.
Result<Child> start_child(const Command& command) {
  if (command.stdout_mode == OutputMode::Capture || command.stderr_mode == OutputMode::Capture)
    return fail("a started child captures nothing", ErrorKind::InvalidInput);
  Pipe out;
  Pipe err;
  return Child{QTRY(start(command, out, err))};
}

// Waiting reaps the child, so its pid may be reused afterwards and must not be waited for again.
Result<int> wait_child(const Child& child) {
  return wait_for(child.pid);
}

Result<std::vector<std::string>> new_terminal_command() {
  return fail("Launching a new terminal is not supported on Linux");
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  // Linux appends " (deleted)" to this link's target once the executable has been unlinked.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return fail(Error::from_error_code(ec));
  return path;
}

}  // namespace quendal::platform
