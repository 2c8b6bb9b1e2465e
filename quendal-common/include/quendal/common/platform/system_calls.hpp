// The operating-system calls of the retried directory move, behind one replaceable set so that a test
// can hand in fakes (a rename that reports permission denied, a clock-free sleep, a fixed random source).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <quendal/common/error.hpp>

namespace quendal::platform {

struct SystemCalls {
  // Renames `from` to `to` only when nothing exists at `to` (`rename_noreplace`).
  std::function<Result<>(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename_noreplace;
  // Waits for `duration`.
  std::function<void(std::chrono::nanoseconds duration)> sleep;
  // One uniformly random 64-bit number (`random_u64`).
  std::function<std::uint64_t()> random_u64;
};

// The real calls, shared by the whole process.
const SystemCalls& system_calls();

}  // namespace quendal::platform
