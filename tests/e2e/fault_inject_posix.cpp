// Loaded with LD_PRELOAD by the end-to-end tests, as a disk that is full for a moment: the N-th write()
// to a file below a directory fails once with ENOSPC, and every other write goes through.
//
//   QTM_FAULT_DIR    the directory (an absolute path); files anywhere below it count
//   QTM_FAULT_WRITE  N, counted from 1 over the writes to those files
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

struct Fault {
  std::string dir;  // with a trailing "/"
  long write = 0;
};

const Fault& fault() {
  static const Fault chosen = [] {
    Fault made;
    const char* dir = std::getenv("QTM_FAULT_DIR");
    const char* write = std::getenv("QTM_FAULT_WRITE");
    if (dir != nullptr && *dir != '\0' && write != nullptr) {
      made.dir = dir;
      if (made.dir.back() != '/')
        made.dir += '/';
      made.write = std::strtol(write, nullptr, 10);
    }
    return made;
  }();
  return chosen;
}

// Whether `fd` is a file below the chosen directory.
bool below_dir(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
    return false;
  return std::string(target, static_cast<size_t>(length)).starts_with(fault().dir);
}

std::atomic<long> writes_seen{0};

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real = reinterpret_cast<WriteFunction>(::dlsym(RTLD_NEXT, "write"));
  if (fault().write > 0 && below_dir(fd) && ++writes_seen == fault().write) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buffer, count);
}
