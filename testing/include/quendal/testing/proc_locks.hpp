// Test helpers: what /proc/locks shows about the locks on one file.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quendal::testing {

// The file's key in /proc/locks: device major and minor in hexadecimal, then the inode.
inline std::string lock_key_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return fmt::format("{:02x}:{:02x}:{} ", major(st.st_dev), minor(st.st_dev), st.st_ino);
}

// Waits until /proc/locks shows a blocked lock request on the file with the key `key`. The limit only
// keeps a broken build from hanging; it is not part of what is tested.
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

// How many locks /proc/locks shows on the file with the key `key`.
inline int locks_on(const std::string& key) {
  std::ifstream locks("/proc/locks");
  int count = 0;
  for (std::string line; std::getline(locks, line);)
    count += line.find(" " + key) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace quendal::testing
