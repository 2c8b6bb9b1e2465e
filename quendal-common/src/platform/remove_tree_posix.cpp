// The removal of a directory tree, depth first, with every step relative to an open folder of the tree
// and a bounded number of descriptors however deep it is.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/test_hook.hpp>
#include <string>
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

// Listings held open at once below the root of a removal. A deeper folder closes the listing of the
// shallowest open one, which is opened again through ".." on the way back up: so a tree of any depth
// needs no more descriptors than this and a few, yet one of ordinary depth never opens a folder twice.
constexpr std::size_t kOpenLevels = 32;

// One folder on the way from the root of a removal down to the one being emptied.
struct Level {
  std::string name;  // its entry in the level above; empty for the root
  DirHandle dir;     // its listing; none while the level is above the open ones
  // Which folder it is, taken when its listing is closed, so that the one reopened is known to be it.
  dev_t device = 0;
  ino_t inode = 0;
};

// Empties a folder, depth first, with every operation relative to an open folder of the tree.
class TreeRemoval {
 public:
  // The folder whose listing is `dir`, shown in errors as `root`.
  TreeRemoval(fs::path root, DirHandle dir) : root_(std::move(root)) {
    levels_.push_back(Level{{}, std::move(dir)});
  }

  // Removes everything inside the root folder.
  Result<> run() {
    for (;;) {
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
    if (levels_.size() - first_open_ > kOpenLevels)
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
  std::vector<Level> levels_;
  std::size_t first_open_ = 1;  // the shallowest level below the root whose listing is open
};

}  // namespace

Result<> remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return step_failure(errno, "remove", path);
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::open(path.c_str(), kDirectoryFlags);
    if (fd >= 0) {
      DirHandle dir(::fdopendir(fd));
      if (!dir) {
        const int errnum = errno;
        ::close(fd);
        return step_failure(errnum, "read folder", path);
      }
      QTRY(TreeRemoval(path, std::move(dir)).run());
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
