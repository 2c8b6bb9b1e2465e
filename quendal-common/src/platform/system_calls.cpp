/*
 * Fills one table of callable entries with the platform's own rename, sleep and random number
 * functions. It is built on the first call, and all callers share it through a const reference.
 */
#include <quendal/common/platform/fs.hpp>
#include <quendal/common/platform/random.hpp>
#include <quendal/common/platform/system_calls.hpp>
#include <thread>

namespace quendal::platform {

const SystemCalls& system_calls() {
  static const SystemCalls calls{
      .rename_noreplace =
          [](const std::filesystem::path& from, const std::filesystem::path& to) {
            return platform::rename_noreplace(from, to);
          },
      .sleep = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); },
      .random_u64 = [] { return platform::random_u64(); },
  };
  return calls;
}

}  // namespace quendal::platform
