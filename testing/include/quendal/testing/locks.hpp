// Test helpers about a file's whole-file locks: whether another run could take one now, and waiting until
// another run is blocked on one.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <quendal/testing/child_process.hpp>
#include <string>
#include <thread>

namespace quendal::testing {

// Whether another run (a forked child that holds none of this process's files) could take an exclusive
// lock on the file at `path` right now, without waiting for it.
inline bool other_run_can_lock(const std::filesystem::path& path) {
  OtherRun run([&]() -> std::string {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      return fmt::format("open failed: errno {}", errno);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
      return "free";
    return errno == EAGAIN || errno == EACCES ? "held" : fmt::format("lock failed: errno {}", errno);
  });
  const std::string answer = run.finish();
  EXPECT_TRUE(answer == "free" || answer == "held") << answer;
  return answer == "free";
}

// The file's key in /proc/locks: device major and minor in hexadecimal, then the inode.
inline std::string lock_key_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return fmt::format("{:02x}:{:02x}:{} ", major(st.st_dev), minor(st.st_dev), st.st_ino);
}

// Waits until /proc/locks shows a blocked lock request on the file with the key `key`, so that a test
// knows another run is waiting before it lets that run go on. The limit only keeps a broken build from
// hanging; it is not part of what is tested.
inline bool wait_until_blocked(const std::string& key) {
  const std::string needle = " " + key;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace quendal::testing
