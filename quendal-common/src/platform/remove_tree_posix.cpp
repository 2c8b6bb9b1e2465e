// The removal of a directory tree. Several threads share it folder by folder, each step relative to a
// held handle of the folder it is in, so that nothing climbs through ".."; where descriptors are too few
// for that, or deeper than the handles that may be held, one thread walks on with a few descriptors and
// climbs back through ".." checked against the folder it left.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/test_hook.hpp>
#include <ranges>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;

// The error `errnum` with the context "Failed to {what} {path}".
std::unexpected<Error> step_failure(int errnum, std::string_view what, const fs::path& path) {
  return std::unexpected<Error>(
      Error::from_errno(errnum).context(fmt::format("Failed to {} {}", what, path.string())));
}

using DirCloser = decltype([](DIR* d) { ::closedir(d); });
using DirHandle = std::unique_ptr<DIR, DirCloser>;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Listings that the walk of one thread holds open at once below its root, when it works alone. A deeper
// folder closes the listing of the shallowest open one, which is opened again through ".." on the way
// back up: so a tree of any depth needs no more descriptors than this and a few, yet one of ordinary
// depth never opens a folder twice.
constexpr std::size_t kOpenLevels = 32;

// One folder on the way from the root of a removal down to the one being emptied.
struct Level {
  std::string name;  // its entry in the level above; empty for the root
  DirHandle dir;     // its listing; none while the level is above the open ones
  // Which folder it is, taken when its listing is closed, so that the one reopened is known to be it.
  dev_t device = 0;
  ino_t inode = 0;
};

// Empties a folder, depth first, in one thread, with every operation relative to an open folder of the
// tree.
class TreeRemoval {
 public:
  // The folder whose listing is `dir`, shown in errors as `root`, holding at most `open_levels` listings
  // below it; it stops early, as if done, once `stop` (when given) is set.
  TreeRemoval(fs::path root, DirHandle dir, std::size_t open_levels, const std::atomic<bool>* stop = nullptr)
      : root_(std::move(root)), open_levels_(open_levels), stop_(stop) {
    levels_.push_back(Level{{}, std::move(dir)});
  }

  // Removes everything inside the root folder.
  Result<> run() {
    for (;;) {
      if (stop_ != nullptr && stop_->load(std::memory_order_relaxed))
        return {};
      errno = 0;
      const dirent* entry = ::readdir(levels_.back().dir.get());
      if (entry == nullptr) {
        if (errno != 0)
          return step_failure(errno, "read folder", shown());
        if (levels_.size() == 1)
          return {};
        QTRY(climb());
        continue;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      QTRY(remove_entry(std::string(name), entry->d_type));
    }
  }

 private:
  // The path of the folder being emptied joined with `name`, for messages.
  fs::path shown(std::string_view name = {}) const {
    fs::path path = root_;
    for (std::size_t i = 1; i < levels_.size(); ++i)
      path /= levels_[i].name;
    return name.empty() ? path : path / name;
  }

  int top() const { return ::dirfd(levels_.back().dir.get()); }

  // Removes the entry `name` of the folder being emptied without following it; a folder is entered.
  Result<> remove_entry(const std::string& name, unsigned char type) {
    bool is_directory = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<>() : step_failure(errno, "remove", shown(name));
      is_directory = S_ISDIR(st.st_mode);
    }
    if (!is_directory) {
      if (::unlinkat(top(), name.c_str(), 0) == 0 || errno == ENOENT)
        return {};
      // Replaced by a folder since it was listed: that one is entered instead.
      if (errno != EISDIR)
        return step_failure(errno, "remove", shown(name));
    }
    // O_NOFOLLOW: an entry swapped for a link since it was listed is opened as nothing, never followed.
    const int sub = QTRY(open_directory(top(), name.c_str()));
    if (sub < 0) {
      if (errno == ENOENT)
        return {};
      if ((errno == ENOTDIR || errno == ELOOP) &&
          (::unlinkat(top(), name.c_str(), 0) == 0 || errno == ENOENT))
        return {};
      return step_failure(errno, "remove", shown(name));
    }
    DirHandle dir(::fdopendir(sub));
    if (!dir) {
      const int errnum = errno;
      ::close(sub);
      return step_failure(errnum, "read folder", shown(name));
    }
    levels_.push_back(Level{name, std::move(dir)});
    if (levels_.size() - first_open_ > open_levels_)
      QTRY(close_shallowest());
    return {};
  }

  // `openat` of the folder `name` in `parent`; out of descriptors, the listings of the shallowest open
  // levels are given up one by one until it succeeds. A descriptor, or -1 with `errno` set.
  Result<int> open_directory(int parent, const char* name) {
    for (;;) {
      const int fd = ::openat(parent, name, kDirectoryFlags);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || levels_.size() - first_open_ < 2)
        return fd;
      QTRY(close_shallowest());
    }
  }

  // Closes the listing of the shallowest open level below the root, which is not the deepest.
  Result<> close_shallowest() {
    Level& shallowest = levels_[first_open_];
    struct stat st {};
    if (::fstat(::dirfd(shallowest.dir.get()), &st) != 0)
      return step_failure(errno, "read folder", shown());
    shallowest.device = st.st_dev;
    shallowest.inode = st.st_ino;
    shallowest.dir.reset();
    ++first_open_;
    return {};
  }

  // Leaves the emptied folder for the level above and removes it there.
  Result<> climb() {
    const std::size_t above = levels_.size() - 2;
    if (!levels_[above].dir) {
      test_hook::reached("remove_tree.climb");
      int fd = QTRY(open_directory(top(), ".."));
      if (fd < 0)
        return step_failure(errno, "read folder", shown(".."));
      // Through "..", a folder moved elsewhere meanwhile would lead out of the tree: the one reached must
      // be the one left, or the level is found again from the root, name by name.
      if (!is(fd, levels_[above])) {
        ::close(fd);
        fd = QTRY(reopen_from_root(above));
      }
      levels_[above].dir.reset(::fdopendir(fd));
      if (!levels_[above].dir) {
        const int errnum = errno;
        ::close(fd);
        return step_failure(errnum, "read folder", shown(".."));
      }
      first_open_ = above;
    }
    const std::string name = std::move(levels_.back().name);
    levels_.pop_back();
    first_open_ = std::min(first_open_, levels_.size());
    if (::unlinkat(top(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return step_failure(errno, "remove", shown(name));
    return {};
  }

  static bool is(int fd, const Level& level) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == level.device && st.st_ino == level.inode;
  }

  // Opens the folder of the closed level `index` from the root through the names of the levels between,
  // each of which must still be the folder it was.
  Result<int> reopen_from_root(std::size_t index) {
    int fd = ::dirfd(levels_.front().dir.get());
    for (std::size_t i = 1; i <= index; ++i) {
      const int next = QTRY(open_directory(fd, levels_[i].name.c_str()));
      const int errnum = errno;
      if (i > 1)
        ::close(fd);
      fs::path path = root_;
      for (std::size_t j = 1; j <= i; ++j)
        path /= levels_[j].name;
      if (next < 0)
        return step_failure(errnum, "read folder", path);
      if (!is(next, levels_[i])) {
        ::close(next);
        return std::unexpected<Error>(Error("moved while it was being removed")
                                          .context(fmt::format("Failed to read folder {}", path.string())));
      }
      fd = next;
    }
    return fd;
  }

  fs::path root_;
  std::size_t open_levels_;
  const std::atomic<bool>* stop_;
  std::vector<Level> levels_;
  std::size_t first_open_ = 1;  // the shallowest level below the root whose listing is open
};

// The threads that share a removal at most. On a file system that discards the blocks it frees, each
// unlink waits for the device, and the waits of many threads overlap; elsewhere the work of a few cores
// goes on side by side. Beyond this many the waits overlap no further on a device that discards.
constexpr std::size_t kWorkers = 32;
// With a descriptor limit too low for this many threads, one walks alone.
constexpr std::size_t kFewestWorkers = 4;
// Entries of a folder listed, then ordered by inode number, at a time. The next ones are read only once
// every one of these is taken by a thread, so that a folder of any size holds a bounded amount of memory.
constexpr std::size_t kBatchEntries = 8192;
// Entries of a batch that a thread takes at a time. One by one, the unlinks that wait for the disk at
// once are of neighbouring inodes, whose blocks lie side by side, instead of one from each thread's share
// of the batch: the disk discards them sooner (3.5 s instead of 4 s for 100 000 files), and a folder of a
// few dozen files is shared too.
constexpr std::size_t kClaimedEntries = 1;
// Bytes of one read of a folder's entries.
constexpr std::size_t kListingBytes = std::size_t{32} * 1024;
// Listings that each thread holds open when it walks alone below the depth of the held folders.
constexpr std::size_t kWorkerOpenLevels = 8;
// The shared removal holds at most half the descriptors that the process may have, and never more than
// this many.
constexpr std::size_t kMostDescriptors = 1024;
// With fewer held folders than this, the walk of one thread does the whole removal.
constexpr std::size_t kFewestHeldFolders = 64;

// A folder of the tree being removed in the shared removal. It stays open from its listing until it is
// removed, so that its entries and subfolders are reached relative to it, and it keeps its parent
// (open) for as long as it is there.
struct Folder {
  std::shared_ptr<Folder> parent;  // none for the root
  std::string name;                // its entry in the parent
  File handle;
  // What must be done before the folder is empty: its listing, its batches not yet done and its
  // subfolders not yet removed. The thread that ends the last of them removes it.
  std::atomic<std::size_t> pending{1};
};

// One listed entry of a folder, not a folder itself as far as its listing says.
struct Entry {
  ino_t inode;
  std::uint32_t name;  // where its name starts in the batch's names
  unsigned char type;
};

// Entries of one folder listed together, in the order of their inode numbers, removed by whichever
// threads take them.
struct Batch {
  std::shared_ptr<Folder> folder;
  std::vector<Entry> entries;
  std::string names;                       // the entries' names, each ended by a NUL
  std::size_t taken = 0;                   // under the removal's lock: the entries that threads have taken
  std::atomic<std::size_t> unfinished{0};  // the entries not yet removed
};

// How a removal is shared under the process's descriptor limit: by how many threads, and how many
// folders they may hold open at once after the few that each thread walking alone needs.
struct Sharing {
  std::size_t workers = 0;
  std::size_t held_folders = 0;
};

// The sharing that the descriptor limit allows; none when too few descriptors are left for it to pay.
std::optional<Sharing> sharing_allowed() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return std::nullopt;
  const std::size_t usable = limit.rlim_cur == RLIM_INFINITY
                                 ? kMostDescriptors
                                 : std::min<std::size_t>(limit.rlim_cur / 2, kMostDescriptors);
  for (std::size_t workers = kWorkers; workers >= kFewestWorkers; workers /= 2) {
    const std::size_t alone = workers * (kWorkerOpenLevels + 2);
    if (usable >= alone + kFewestHeldFolders)
      return Sharing{workers, usable - alone};
  }
  return std::nullopt;
}

// Empties a folder with several threads: a pool takes folders to list and batches of listed entries to
// remove from one shared queue, each thread removing entries relative to their held folder and listing
// the subfolders it finds in turn, and the thread that ends a folder's last piece of work removes the
// folder from its parent. The first failure stops every thread and is the result.
class SharedRemoval {
 public:
  // The folder open as `dir`, shown in errors as `root`, shared as `sharing` says.
  SharedRemoval(fs::path root, File dir, Sharing sharing)
      : root_(std::move(root)), workers_(sharing.workers), held_limit_(sharing.held_folders) {
    auto folder = std::make_shared<Folder>();
    folder->handle = std::move(dir);
    held_ = 1;
    folders_.push_back(std::move(folder));
  }
  SharedRemoval(const SharedRemoval&) = delete;
  SharedRemoval& operator=(const SharedRemoval&) = delete;

  ~SharedRemoval() {
    for (std::thread& helper : helpers_)
      helper.join();
  }

  // Removes everything inside the root folder; this thread is one of the pool.
  Result<> run() {
    work();
    std::vector<std::thread> helpers;
    {
      const std::lock_guard lock(mutex_);
      helpers.swap(helpers_);
    }
    for (std::thread& helper : helpers)
      helper.join();
    const std::lock_guard lock(mutex_);
    if (error_)
      return std::unexpected<Error>(std::move(*error_));
    return {};
  }

 private:
  // What one thread of the pool does until the tree is empty or a thread has failed.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (finished_ || failed_.load(std::memory_order_relaxed))
        return;
      if (!batches_.empty()) {
        const std::shared_ptr<Batch> batch = batches_.back();
        const auto [begin, end] = take_locked(*batch);
        lock.unlock();
        remove_entries(*batch, begin, end);
        lock.lock();
      } else if (!folders_.empty()) {
        const std::shared_ptr<Folder> folder = std::move(folders_.back());
        folders_.pop_back();
        lock.unlock();
        empty(folder);
        lock.lock();
      } else {
        ++idle_;
        work_.wait(lock);
        --idle_;
      }
    }
  }

  // Lets `count` more threads take work: idle ones first, then new ones up to the pool's size.
  void wake_locked(std::size_t count) {
    const std::size_t woken = std::min(count, idle_);
    for (std::size_t i = 0; i < woken; ++i)
      work_.notify_one();
    for (std::size_t i = woken; i < count && helpers_.size() + 1 < workers_ && !cannot_start_ &&
                                !failed_.load(std::memory_order_relaxed);
         ++i) {
      try {
        helpers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        cannot_start_ = true;  // no thread to spare: those there are do the rest
      }
    }
  }

  // The range of the next entries of `batch` for this thread; the batch leaves the queue with its last.
  std::pair<std::size_t, std::size_t> take_locked(Batch& batch) {
    const std::size_t begin = batch.taken;
    const std::size_t end = std::min(begin + kClaimedEntries, batch.entries.size());
    batch.taken = end;
    if (end == batch.entries.size())
      std::erase_if(batches_, [&](const std::shared_ptr<Batch>& queued) { return queued.get() == &batch; });
    return {begin, end};
  }

  // Records the first failure and stops every thread.
  void fail(Error error) {
    const std::lock_guard lock(mutex_);
    if (!error_)
      error_ = std::move(error);
    failed_.store(true, std::memory_order_relaxed);
    work_.notify_all();
  }

  // The path of `folder` joined with `name`, for messages.
  fs::path shown(const Folder& folder, std::string_view name = {}) const {
    std::vector<const std::string*> names;
    for (const Folder* level = &folder; level->parent; level = level->parent.get())
      names.push_back(&level->name);
    fs::path path = root_;
    for (const std::string* name_in_parent : std::ranges::reverse_view(names))
      path /= *name_in_parent;
    return name.empty() ? path : path / name;
  }

  // Queues the subfolders `names` of `parent` to be emptied and removed in turn.
  void add_folders(const std::shared_ptr<Folder>& parent, std::vector<std::string>& names) {
    if (names.empty())
      return;
    parent->pending.fetch_add(names.size(), std::memory_order_relaxed);
    const std::lock_guard lock(mutex_);
    for (std::string& name : names) {
      auto folder = std::make_shared<Folder>();
      folder->parent = parent;
      folder->name = std::move(name);
      folders_.push_back(std::move(folder));
    }
    wake_locked(names.size());
    names.clear();
  }

  // Marks one piece of the work of `folder` done; the last one removes it from its parent, which may
  // end the parent's own work, and so on up.
  void finish(std::shared_ptr<Folder> folder) {
    while (folder->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (folder->handle.is_open()) {
        folder->handle = File();
        held_.fetch_sub(1, std::memory_order_relaxed);
      }
      if (!folder->parent) {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        work_.notify_all();
        return;
      }
      test_hook::reached("remove_tree.climb");
      if (::unlinkat(folder->parent->handle.fd(), folder->name.c_str(), AT_REMOVEDIR) != 0 &&
          errno != ENOENT) {
        fail(step_failure(errno, "remove", shown(*folder)).error());
        return;
      }
      std::shared_ptr<Folder> parent = folder->parent;
      folder = std::move(parent);
    }
  }

  // Opens the subfolder `folder` of its held parent, or deals with what stands there instead (nothing: it
  // is done; a file or a link: it is unlinked, never followed). The descriptor, or none.
  std::optional<int> open(const std::shared_ptr<Folder>& folder) {
    const int parent = folder->parent->handle.fd();
    const int fd = ::openat(parent, folder->name.c_str(), kDirectoryFlags);
    if (fd >= 0)
      return fd;
    const int errnum = errno;
    if (errnum == ENOENT || ((errnum == ENOTDIR || errnum == ELOOP) &&
                             (::unlinkat(parent, folder->name.c_str(), 0) == 0 || errno == ENOENT))) {
      finish(folder->parent);
      return std::nullopt;
    }
    fail(step_failure(errnum, "remove", shown(*folder)).error());
    return std::nullopt;
  }

  // Empties `folder` and has it removed: listed here, its entries removed by any thread, its subfolders
  // queued. Beyond the held folders, by the walk of one thread.
  void empty(const std::shared_ptr<Folder>& folder) {
    if (!folder->handle.is_open()) {
      if (held_.load(std::memory_order_relaxed) >= held_limit_)
        return empty_alone(folder);
      const std::optional<int> fd = open(folder);
      if (!fd)
        return;
      folder->handle = File(*fd);
      held_.fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<char> buffer(kListingBytes);
    std::vector<std::string> subfolders;
    std::shared_ptr<Batch> batch;
    for (;;) {
      if (failed_.load(std::memory_order_relaxed))
        return;
      const ssize_t length = ::getdents64(folder->handle.fd(), buffer.data(), buffer.size());
      if (length < 0)
        return fail(step_failure(errno, "read folder", shown(*folder)).error());
      if (length == 0)
        break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
        offset += entry->d_reclen;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
          continue;
        if (entry->d_type == DT_DIR) {
          subfolders.emplace_back(name);
          continue;
        }
        if (!batch) {
          batch = std::make_shared<Batch>();
          batch->folder = folder;
        }
        batch->entries.push_back(
            Entry{entry->d_ino, static_cast<std::uint32_t>(batch->names.size()), entry->d_type});
        batch->names.append(name).push_back('\0');
      }
      add_folders(folder, subfolders);
      if (batch && batch->entries.size() >= kBatchEntries)
        share(std::exchange(batch, nullptr));
    }
    if (batch)
      share(batch);
    finish(folder);
  }

  // Queues `batch` for every thread, and removes its entries here too until all are taken, before its
  // folder is read further.
  void share(const std::shared_ptr<Batch>& batch) {
    // Removed in the order of their inode numbers, the entries change the inode table in order.
    std::ranges::sort(batch->entries, {}, &Entry::inode);
    batch->unfinished.store(batch->entries.size(), std::memory_order_relaxed);
    batch->folder->pending.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(mutex_);
    batches_.push_back(batch);
    wake_locked((batch->entries.size() - 1) / kClaimedEntries);
    while (batch->taken < batch->entries.size() && !failed_.load(std::memory_order_relaxed)) {
      const auto [begin, end] = take_locked(*batch);
      lock.unlock();
      remove_entries(*batch, begin, end);
      lock.lock();
    }
  }

  // Removes the entries `begin` to `end` of `batch`; a folder among them is queued instead.
  void remove_entries(Batch& batch, std::size_t begin, std::size_t end) {
    std::vector<std::string> subfolders;
    for (std::size_t i = begin; i < end; ++i) {
      if (failed_.load(std::memory_order_relaxed))
        return;
      const Entry& entry = batch.entries[i];
      const char* name = batch.names.c_str() + entry.name;
      Result<bool> removed = remove_entry(*batch.folder, name, entry.type);
      if (!removed)
        return fail(std::move(removed).error());
      if (!*removed)
        subfolders.emplace_back(name);
    }
    add_folders(batch.folder, subfolders);
    if (batch.unfinished.fetch_sub(end - begin, std::memory_order_acq_rel) == end - begin)
      finish(batch.folder);
  }

  // Removes the entry `name` of `folder`, never following it; false when it is a folder (it was one
  // already, unknown to its listing, or it has become one since).
  Result<bool> remove_entry(const Folder& folder, const char* name, unsigned char type) {
    const int dir = folder.handle.fd();
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<bool>(true) : step_failure(errno, "remove", shown(folder, name));
      if (S_ISDIR(st.st_mode))
        return false;
    }
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT)
      return true;
    if (errno == EISDIR)
      return false;
    return step_failure(errno, "remove", shown(folder, name));
  }

  // Empties `folder` by the walk of this thread alone, with a few descriptors, and has it removed.
  void empty_alone(const std::shared_ptr<Folder>& folder) {
    const std::optional<int> fd = open(folder);
    if (!fd)
      return;
    DirHandle dir(::fdopendir(*fd));
    if (!dir) {
      const int errnum = errno;
      ::close(*fd);
      return fail(step_failure(errnum, "read folder", shown(*folder)).error());
    }
    Result<> emptied = TreeRemoval(shown(*folder), std::move(dir), kWorkerOpenLevels, &failed_).run();
    if (!emptied)
      return fail(std::move(emptied).error());
    if (!failed_.load(std::memory_order_relaxed))
      finish(folder);
  }

  fs::path root_;
  std::size_t workers_;
  std::size_t held_limit_;
  // Folders open; looked at and raised apart, so that threads opening folders at once may pass the
  // limit by a few.
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> failed_{false};

  std::mutex mutex_;  // guards what follows
  std::condition_variable work_;
  std::vector<std::shared_ptr<Folder>> folders_;  // to be listed, the newest last
  std::vector<std::shared_ptr<Batch>> batches_;   // with entries not yet taken, the newest last
  std::vector<std::thread> helpers_;
  std::size_t idle_ = 0;
  bool cannot_start_ = false;
  bool finished_ = false;
  std::optional<Error> error_;
};

}  // namespace

Result<> remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return step_failure(errno, "remove", path);
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::open(path.c_str(), kDirectoryFlags);
    if (fd >= 0) {
      if (const std::optional<Sharing> sharing = sharing_allowed()) {
        QTRY(SharedRemoval(path, File(fd), *sharing).run());
      } else {
        DirHandle dir(::fdopendir(fd));
        if (!dir) {
          const int errnum = errno;
          ::close(fd);
          return step_failure(errnum, "read folder", path);
        }
        QTRY(TreeRemoval(path, std::move(dir), kOpenLevels).run());
      }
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

}  // namespace quendal::platform
