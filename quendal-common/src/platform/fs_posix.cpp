#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/random.hpp>
#include <quendal/common/utf8.hpp>
#include <system_error>
#include <thread>
#include <utility>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;

// How often a clash with an existing name is met before giving up; with 62^6 names a clash is rare.
constexpr int kNameAttempts = 100;

// The error of a failed flush of the file system of `dir`: the operating system's, in context.
std::unexpected<Error> flush_failure(const fs::path& dir) {
  return std::unexpected<Error>(Error::last_os_error().context(
      fmt::format("Failed to flush {} to the disk", utf8::to_lossy(dir.native()))));
}

std::unexpected<Error> os_failure() {
  return std::unexpected<Error>(Error::last_os_error());
}

// The error `errnum` with the context "Failed to {what} {path}".
std::unexpected<Error> step_failure(int errnum, std::string_view what, const fs::path& path) {
  return std::unexpected<Error>(
      Error::from_errno(errnum).context(fmt::format("Failed to {} {}", what, path.string())));
}

using DirCloser = decltype([](DIR* d) { ::closedir(d); });
using DirHandle = std::unique_ptr<DIR, DirCloser>;

Result<> remove_directory_contents(int fd, const fs::path& shown);

// Removes the entry `name` of the directory `parent` (shown as `shown`) without following it.
Result<> remove_entry(int parent, const char* name, unsigned char type, const fs::path& shown) {
  bool is_directory = type == DT_DIR;
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        return {};
      return step_failure(errno, "remove", shown);
    }
    is_directory = S_ISDIR(st.st_mode);
  }
  if (!is_directory) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
      return {};
    // Replaced by a directory since it was listed: remove that one instead.
    if (errno != EISDIR)
      return step_failure(errno, "remove", shown);
  }
  // O_NOFOLLOW: an entry swapped for a link since it was listed is opened as nothing, never followed.
  const int sub = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) {
    if (errno == ENOENT)
      return {};
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return {};
    }
    return step_failure(errno, "remove", shown);
  }
  QTRY(remove_directory_contents(sub, shown));
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
    return step_failure(errno, "remove", shown);
  return {};
}

// Removes everything inside the open directory `fd` (consumed), shown in errors as `shown`.
Result<> remove_directory_contents(int fd, const fs::path& shown) {
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    const int errnum = errno;
    ::close(fd);
    return step_failure(errnum, "read folder", shown);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0)
        return step_failure(errno, "read folder", shown);
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    QTRY(remove_entry(::dirfd(dir.get()), entry->d_name, entry->d_type, shown / name));
  }
}

}  // namespace

std::string random_name_part(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    std::uint8_t bytes[16];
    random_bytes(bytes);
    for (const std::uint8_t b : bytes) {
      // 248 = 4 * 62: taking only bytes below it keeps every character equally likely.
      if (b < 248 && out.size() < length)
        out.push_back(kAlphabet[b % kAlphabet.size()]);
    }
  }
  return out;
}

Result<> rename_replacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return os_failure();
  return {};
}

Result<> rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS)
    return os_failure();
  // File systems without RENAME_NOREPLACE: look first. Only a rival that creates `to` between the look
  // and the rename could still be replaced (an empty directory at most; rename refuses a full one).
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0)
    return std::unexpected<Error>(Error::from_errno(EEXIST));
  if (errno != ENOENT)
    return os_failure();
  return rename_replacing(from, to);
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved)
    return os_failure();
  return fs::path(resolved.get());
}

Result<FileSystemFlush> FileSystemFlush::open(const fs::path& dir) {
  File folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open())
    return flush_failure(dir);
  return FileSystemFlush(dir, std::move(folder));
}

Result<> FileSystemFlush::flush() const {
  // One flush of the whole file system is far cheaper than one per file, and it covers the directories'
  // entries as well. The descriptor dates from before the writing, so a failed write-back since is
  // reported here even when another flush has already seen it.
  if (::syncfs(folder_.fd()) != 0)
    return flush_failure(dir_);
  return {};
}

struct EarlyWriteBack::State {
  File folder;
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;
  bool stopping = false;
  std::thread worker;

  void serve() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [this] { return requested || stopping; });
      if (stopping)
        return;
      requested = false;
      lock.unlock();
      // Waits for the write-back in this thread only; its failure is the later flush's to report.
      static_cast<void>(::syncfs(folder.fd()));
      lock.lock();
    }
  }
};

EarlyWriteBack::EarlyWriteBack(const fs::path& dir) {
  auto state = std::make_unique<State>();
  state->folder = File(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state->folder.is_open())
    return;
  try {
    state->worker = std::thread([raw = state.get()] { raw->serve(); });
  } catch (const std::system_error&) {
    return;  // no thread to spare: everything is left to the later flush
  }
  state_ = std::move(state);
}

EarlyWriteBack::~EarlyWriteBack() {
  if (!state_)
    return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_one();
  state_->worker.join();
}

void EarlyWriteBack::request() {
  if (!state_)
    return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->requested = true;
  }
  state_->changed.notify_one();
}

Result<> remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return step_failure(errno, "remove", path);
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      QTRY(remove_directory_contents(fd, path));
      if (::rmdir(path.c_str()) != 0)
        return step_failure(errno, "remove", path);
      return {};
    }
    // Swapped for a link or a file since the look: removed below like one.
    if (errno != ENOTDIR && errno != ELOOP)
      return step_failure(errno, "remove", path);
  }
  if (::unlink(path.c_str()) != 0)
    return step_failure(errno, "remove", path);
  return {};
}

Result<TempDir> TempDir::create_in(const fs::path& parent, std::string_view prefix, unsigned mode) {
  for (int attempt = 0;; ++attempt) {
    fs::path candidate = parent / (std::string(prefix) + random_name_part(6));
    if (::mkdir(candidate.c_str(), static_cast<mode_t>(mode)) == 0)
      return TempDir(std::move(candidate));
    if (errno != EEXIST || attempt + 1 == kNameAttempts)
      return os_failure();
  }
}

TempDir::~TempDir() {
  if (owned_)
    (void)remove_tree(path_);
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (owned_)
      (void)remove_tree(path_);
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

fs::path TempDir::into_path() && {
  owned_ = false;
  return std::move(path_);
}

Result<> TempDir::close() && {
  owned_ = false;
  return remove_tree(path_);
}

}  // namespace quendal::platform
