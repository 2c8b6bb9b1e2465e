/*
 * Checks that `secure_standard_streams` fills closed standard descriptors and leaves open ones as
 * they were. For each set of closed descriptors a child process closes them, makes the call and
 * returns a text report, which the parent compares with one built from the same set.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <quendal/common/platform/standard_streams.hpp>
#include <quendal/testing/child_process.hpp>
#include <string>
#include <vector>

namespace quendal::platform {
namespace {

// The error code overload gives an empty path for a descriptor that is not open, so the result is
// then an empty string instead of an exception.
std::string target_of(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec).string();
}

// What a descriptor that was closed before `secure_standard_streams` is afterwards.
std::string probe_secured(int fd) {
  char byte = 'x';
  const ssize_t written = ::write(fd, &byte, 1);
  // Saved at once, because the read below may overwrite `errno`.
  const int write_errno = errno;
  const ssize_t read = ::read(fd, &byte, 1);
  return fmt::format("{}, write {}, read {}", target_of(fd),
                     written < 0 && write_errno == EBADF ? "EBADF" : std::to_string(written), read);
}

TEST(SecureStandardStreams, ClosedStreamsReadEndOfFileAndRefuseWrites) {
  const std::vector<std::vector<int>> closed_sets = {{}, {0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closed_sets) {
    std::string expected;
    for (int fd = 0; fd <= 2; ++fd) {
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      expected += fmt::format("{}: {}\n", fd, was_closed ? "/dev/null, write EBADF, read 0" : "kept");
    }
    expected += "next file: above 2\n";

    // The closing happens in a child so that the test process keeps its own streams for its
    // output.
    const std::string report = testing::in_child([&] {
      // The targets are noted before anything is closed, so that "kept" compares with the original
      // state.
      std::string before[3];
      for (int fd = 0; fd <= 2; ++fd)
        before[fd] = target_of(fd);
      for (const int fd : closed)
        ::close(fd);
      if (auto secured = secure_standard_streams(); !secured)
        return "failed: " + secured.error().message();
      std::string out;
      for (int fd = 0; fd <= 2; ++fd) {
        const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        out += fmt::format("{}: {}\n", fd,
                           was_closed                    ? probe_secured(fd)
                           : target_of(fd) == before[fd] ? "kept"
                                                         : "changed");
      }
      // A log file opened now must not take the place of a closed stream.
      const int next = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
      // `open` gives the lowest free number, so a result above 2 shows that 0, 1 and 2 are all
      // taken.
      out += next > 2 ? "next file: above 2\n" : fmt::format("next file: {}\n", next);
      return out;
    });
    EXPECT_EQ(report, expected) << fmt::format("closed: {}", fmt::join(closed, ","));
  }
}

}  // namespace
}  // namespace quendal::platform
