// The atomic replacement of a file through a temporary file beside its final target.
//
// A save that is killed must not leave its temporary file behind for good. The temporary file is
// therefore made unnamed (O_TMPFILE) and gets a name only once its content is whole and flushed, just
// before it is renamed over the target; and every replace first removes the temporaries that killed
// saves of the same target left. A save at work holds an open-file-description lock on its temporary
// from before the file has a name until after the rename, and a temporary is removed only when its lock
// can be had at once and its name still names the locked file, so no save ever loses its temporary to
// another one's sweep.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <quendal/common/platform/file.hpp>
#include <quendal/common/platform/file_lock.hpp>
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/test_hook.hpp>
#include <string>
#include <utility>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;

// How often a clash with an existing name is met before giving up; with 62^6 names a clash is rare.
constexpr int kNameAttempts = 100;
// The random part of a temporary file's name.
constexpr std::size_t kRandomLength = 6;
// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

// The error `errnum` with the context "Failed to {what} {path}".
std::unexpected<Error> step_failure(int errnum, std::string_view what, const fs::path& path) {
  return std::unexpected<Error>(
      Error::from_errno(errnum).context(fmt::format("Failed to {} {}", what, path.string())));
}

// `error` with the context "Failed to {what} {path}".
std::unexpected<Error> step_failure(Error error, std::string_view what, const fs::path& path) {
  return std::unexpected<Error>(
      std::move(error).context(fmt::format("Failed to {} {}", what, path.string())));
}

// The failure of the first step, making the temporary file: "Failed to create temporary file {path}"
// over the error `errnum`, of the kind `CreationFailed` that callers tell apart from the later steps.
std::unexpected<Error> creation_failure(int errnum, const fs::path& path) {
  return std::unexpected<Error>(Error::from_errno(errnum)
                                    .context(fmt::format("Failed to create temporary file {}", path.string()))
                                    .with_kind(ErrorKind::CreationFailed));
}

fs::path folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The text of the link `link`.
Result<std::string> read_link(const fs::path& link) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0)
      return step_failure(errno, "read link", link);
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The file that `path` finally names once the links of its last component are followed, each relative
// link text taken from its link's folder. Where `path` cannot be looked at, it is taken as it is: the
// steps that follow report why.
Result<fs::path> final_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return current;
    if (hops == kMaxLinkHops)
      return step_failure(ELOOP, "follow the links of", path);
    const fs::path text = QTRY(read_link(current));
    current = text.is_absolute() ? text : folder_of(current) / text;
  }
}

bool is_temporary_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + kRandomLength || !name.starts_with(stem))
    return false;
  for (const char c : name.substr(stem.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum)
      return false;
  }
  return true;
}

// Removes the entry `name` of the open folder `dir` when it is a regular file that no save holds locked
// and the name still names the file that was locked. Anything that cannot be told is left alone.
void remove_if_abandoned(int dir, const char* name) {
  // O_NONBLOCK and O_NOFOLLOW: a FIFO or a link under such a name is neither waited on nor followed.
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return;
  const File file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    return;
  // Never waits: a lock that is held means a save at work.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
    return;
  // The save may have renamed its temporary over the target between the open and the lock; the name is
  // then gone or names another file.
  struct stat named {};
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino)
    return;
  ::unlinkat(dir, name, 0);
}

using DirCloser = decltype([](DIR* d) { ::closedir(d); });

// Removes the temporary files named `stem` and six letters or digits in `folder` that killed saves left.
void sweep_abandoned_temporaries(const fs::path& folder, std::string_view stem) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
  if (!listing) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (is_temporary_name(entry->d_name, stem))
      remove_if_abandoned(::dirfd(listing.get()), entry->d_name);
  }
}

// A temporary file of one replace, under the lock that keeps sweeps away from it. Its name, once it has
// one, is removed when the value goes unless the file was renamed over the target.
class Temporary {
 public:
  Temporary(File file, std::optional<fs::path> name) : file_(std::move(file)), name_(std::move(name)) {}
  ~Temporary() { discard(); }
  Temporary(Temporary&& other) noexcept
      : file_(std::move(other.file_)), name_(std::exchange(other.name_, {})) {}
  Temporary& operator=(Temporary&& other) noexcept {
    if (this != &other) {
      discard();
      file_ = std::move(other.file_);
      name_ = std::exchange(other.name_, {});
    }
    return *this;
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const File& file() const { return file_; }
  const std::optional<fs::path>& name() const { return name_; }
  void set_name(fs::path name) { name_ = std::move(name); }
  // The name has been renamed away: nothing is left to remove.
  void renamed() { name_.reset(); }

 private:
  // Unlinked before the file (and with it the lock) is closed, so no sweep can meet the name unlocked.
  void discard() {
    if (name_)
      ::unlink(name_->c_str());
    name_.reset();
  }

  File file_;
  std::optional<fs::path> name_;
};

fs::path fresh_name(const fs::path& folder, std::string_view stem) {
  return folder / (std::string(stem) + random_name_part(kRandomLength));
}

// A new temporary file named from the start: the form for file systems without unnamed files.
Result<Temporary> create_named(const fs::path& folder, std::string_view stem, unsigned mode) {
  for (int attempt = 1;; ++attempt) {
    const fs::path candidate = fresh_name(folder, stem);
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == EEXIST && attempt < kNameAttempts)
        continue;
      return creation_failure(errno, candidate);
    }
    Temporary temporary(File(fd), candidate);
    if (auto locked = lock_exclusive(temporary.file()); !locked)
      return step_failure(std::move(locked).error(), "lock temporary file", candidate);
    // Between the creation and the lock the file was unlocked under its name, and another save's sweep
    // may have taken it; it then carries on with a new one.
    const bool still_named = QTRY(with_context(is_file_at(temporary.file(), candidate), [&] {
      return fmt::format("Failed to lock temporary file {}", candidate.string());
    }));
    if (still_named)
      return temporary;
    temporary.renamed();  // the name is not ours any longer
    if (attempt == kNameAttempts)
      return creation_failure(ENOENT, candidate);
  }
}

// A new unnamed temporary file in `folder`, already locked, or nothing when the file system cannot make
// one. `shown` is the name it is meant to get, for the error.
Result<std::optional<Temporary>> create_unnamed(const fs::path& folder, const fs::path& shown,
                                                unsigned mode) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    // EISDIR: a kernel without O_TMPFILE, which takes it for O_DIRECTORY.
    if (errno == EOPNOTSUPP || errno == EISDIR)
      return std::optional<Temporary>();
    return creation_failure(errno, shown);
  }
  Temporary temporary(File(fd), std::nullopt);
  if (auto locked = lock_exclusive(temporary.file()); !locked)
    return step_failure(std::move(locked).error(), "lock temporary file", shown);
  return std::optional<Temporary>(std::move(temporary));
}

// Gives the unnamed `temporary` a fresh name in `folder`, trying `first` first.
Result<> link_unnamed(Temporary& temporary, const fs::path& folder, std::string_view stem, fs::path first) {
  // Linking through /proc needs no privilege, unlike AT_EMPTY_PATH.
  const std::string self = fmt::format("/proc/self/fd/{}", temporary.file().fd());
  fs::path candidate = std::move(first);
  for (int attempt = 1;; ++attempt) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary.set_name(std::move(candidate));
      return {};
    }
    if (errno != EEXIST || attempt == kNameAttempts)
      return step_failure(errno, "link temporary file", candidate);
    candidate = fresh_name(folder, stem);
  }
}

// Gives `temporary` the permission bits `bits` when set, then writes and flushes `bytes` into it.
Result<> fill(const Temporary& temporary, const fs::path& shown, std::string_view bytes,
              std::optional<mode_t> bits) {
  const File& file = temporary.file();
  if (bits && ::fchmod(file.fd(), *bits) != 0)
    return step_failure(errno, "set permissions of temporary file", shown);
  if (auto written = file.write_all(bytes); !written)
    return step_failure(std::move(written).error(), "write temporary file", shown);
  if (auto synced = file.sync(); !synced)
    return step_failure(std::move(synced).error(), "flush temporary file", shown);
  return {};
}

Result<> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return step_failure(errno, "open folder", folder);
  const File dir(fd);
  // Some file systems cannot flush a directory; the rename is then as durable as they make it.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
    return step_failure(errno, "flush folder", folder);
  return {};
}

}  // namespace

Result<> atomic_replace_file(const fs::path& path, std::string_view bytes, unsigned mode,
                             TemporaryFile kind) {
  const fs::path target = QTRY(final_target(path));
  const fs::path name = target.filename();
  // Such a path names a folder; its "temporaries" would be other files' names.
  if (name.empty() || name == "." || name == "..")
    return step_failure(EISDIR, "replace", path);
  const fs::path folder = folder_of(target);
  const std::string stem = "." + name.string() + ".tmp";
  sweep_abandoned_temporaries(folder, stem);

  std::optional<mode_t> kept_bits;
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0)
    kept_bits = st.st_mode & 0777;

  // Without /proc an unnamed file could not be given a name.
  const bool unnamed = kind == TemporaryFile::Unnamed && ::access("/proc/self/fd", X_OK) == 0;
  std::optional<Temporary> temporary;
  fs::path shown = fresh_name(folder, stem);
  if (unnamed)
    temporary = QTRY(create_unnamed(folder, shown, mode));
  if (!temporary) {
    temporary.emplace(QTRY(create_named(folder, stem, mode)));
    shown = *temporary->name();
  }
  QTRY(fill(*temporary, shown, bytes, kept_bits));
  test_hook::reached("replace.written");
  if (!temporary->name())
    QTRY(link_unnamed(*temporary, folder, stem, shown));
  test_hook::reached("replace.named");

  const fs::path& from = *temporary->name();
  if (::rename(from.c_str(), target.c_str()) != 0)
    return std::unexpected<Error>(Error::from_errno(errno).context(
        fmt::format("Failed to rename {} to {}", from.string(), target.string())));
  temporary->renamed();
  test_hook::reached("replace.renamed");
  return sync_folder(folder);
}

}  // namespace quendal::platform
