#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;

// How often a clash with an existing name is met before giving up; with 62^6 names a clash is rare.
constexpr int kNameAttempts = 100;

// The error of a failed flush of the file system of `dir`: the operating system's, in context.
std::unexpected<Error> flush_failure(const fs::path& dir) {
  return std::unexpected<Error>(
      Error::last_os_error().context(fmt::format("Failed to flush {} to the disk", utf8::lossy_path(dir))));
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

// The lock file of the held temporary directory `dir`: beside it, named after it.
fs::path lock_file_of(const fs::path& dir) {
  fs::path lock = dir;
  lock += ".lock";
  return lock;
}

// Whether `name` is that of a held temporary directory: ".tmp" and 6 letters or digits.
bool is_temp_dir_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".tmp";
  return name.size() == kPrefix.size() + 6 && name.starts_with(kPrefix) &&
         std::ranges::all_of(name.substr(kPrefix.size()),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Opens the lock file `path`, only a new one with `O_EXCL` in `extra_flags`, made with `O_CREAT`. The
// error is the operating system's.
Result<File> open_lock_file(const fs::path& path, int extra_flags) {
  // O_NONBLOCK and O_NOCTTY: whatever stands at `path` instead of a lock file is opened without effect.
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return os_failure();
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return os_failure();
  if (!S_ISREG(st.st_mode))
    return fail("not a regular file", ErrorKind::InvalidInput);
  return file;
}

// Takes the exclusive lock of `lock`, opened from `path`, without waiting. False when another open file
// holds it, or when `path` no longer names the file locked (a run that held it removed it): either way
// what the lock file stands for is not this run's. The lock is an open-file-description lock, so that a
// lock taken through another open file of this same process conflicts too.
Result<bool> claim(const File& lock, const fs::path& path) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(lock.fd(), F_OFD_SETLK, &whole) != 0) {
    if (errno == EAGAIN || errno == EACCES)
      return false;
    return os_failure();
  }
  return is_file_at(lock, path);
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

Result<> create_directories(const fs::path& path) {
  if (std::error_code ec; !fs::create_directories(path, ec) && ec)
    return std::unexpected<Error>(Error::from_error_code(ec));
  return {};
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

Result<TempDir> TempDir::create_in(const fs::path& parent, std::string_view prefix, unsigned mode) {
  for (int attempt = 0;; ++attempt) {
    fs::path candidate = parent / (std::string(prefix) + random_name_part(6));
    if (::mkdir(candidate.c_str(), static_cast<mode_t>(mode)) == 0)
      return TempDir(std::move(candidate), File());
    if (errno != EEXIST || attempt + 1 == kNameAttempts)
      return os_failure();
  }
}

Result<TempDir> TempDir::create_held_in(const fs::path& parent, unsigned mode) {
  for (int attempt = 1;; ++attempt) {
    fs::path candidate = parent / (".tmp" + random_name_part(6));
    const fs::path lock_path = lock_file_of(candidate);
    // The lock file comes first and is held before the directory exists, so that no sweep ever sees
    // the directory unheld.
    Result<File> lock = open_lock_file(lock_path, O_CREAT | O_EXCL);
    if (!lock) {
      if (lock.error().os_code() == EEXIST && attempt < kNameAttempts)
        continue;
      return std::unexpected<Error>(std::move(lock).error());
    }
    // Lost only to a sweep that took the lock file between its making and its locking; the sweep
    // removes it.
    int errnum = EAGAIN;
    if (QTRY(claim(*lock, lock_path))) {
      if (::mkdir(candidate.c_str(), static_cast<mode_t>(mode)) == 0)
        return TempDir(std::move(candidate), *std::move(lock));
      errnum = errno;
      ::unlink(lock_path.c_str());
      if (errnum != EEXIST)
        return std::unexpected<Error>(Error::from_errno(errnum));
    }
    if (attempt >= kNameAttempts)
      return std::unexpected<Error>(Error::from_errno(errnum));
  }
}

void TempDir::release() {
  owned_ = false;
  if (lock_.is_open()) {
    ::unlink(lock_file_of(path_).c_str());
    lock_ = File();
  }
}

TempDir::~TempDir() {
  if (owned_) {
    (void)remove_tree(path_);
    release();
  }
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)),
      lock_(std::move(other.lock_)),
      owned_(std::exchange(other.owned_, false)) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (owned_) {
      (void)remove_tree(path_);
      release();
    }
    path_ = std::move(other.path_);
    lock_ = std::move(other.lock_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

fs::path TempDir::into_path() && {
  release();
  return std::move(path_);
}

Result<> TempDir::close() && {
  Result<> removed = remove_tree(path_);
  release();
  return removed;
}

Result<std::vector<AbandonedTempDir>> remove_abandoned_temp_dirs(const fs::path& parent) {
  std::set<std::string> names;
  {
    const DirHandle dir(::opendir(parent.c_str()));
    if (!dir) {
      if (errno == ENOENT)
        return std::vector<AbandonedTempDir>{};
      return step_failure(errno, "read folder", parent);
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0)
          return step_failure(errno, "read folder", parent);
        break;
      }
      std::string_view name = entry->d_name;
      if (name.ends_with(".lock"))
        name.remove_suffix(std::string_view(".lock").size());
      if (is_temp_dir_name(name))
        names.emplace(name);
    }
  }

  std::vector<AbandonedTempDir> abandoned;
  for (const std::string& name : names) {
    const fs::path dir = parent / name;
    const fs::path lock_path = lock_file_of(dir);
    // A directory without its lock file is one of an older build, or of a run killed while it removed
    // it: the lock file made here claims it, unless a run that has just made that very name holds it.
    const Result<File> lock = open_lock_file(lock_path, O_CREAT);
    if (!lock)
      continue;
    const Result<bool> claimed = claim(*lock, lock_path);
    if (!claimed || !*claimed)
      continue;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      abandoned.push_back({dir, remove_tree(dir)});
    // Released only once removed, so that no run takes the name while the directory is still there.
    ::unlink(lock_path.c_str());
  }
  return abandoned;
}

}  // namespace quendal::platform
