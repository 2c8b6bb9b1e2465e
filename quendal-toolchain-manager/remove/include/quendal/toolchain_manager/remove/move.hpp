// Moving a toolchain's folder: a rename that never replaces what is at its destination, tried again after
// short random waits while the operating system refuses it for lack of permission.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <quendal/common/error.hpp>
#include <quendal/common/platform/system_calls.hpp>
#include <string>

namespace quendal::remove {

// What was attempted: the one operation is a rename to `destination`.
struct Operation {
  std::filesystem::path destination;
};

// A failed file operation on `path` (for a rename, its source), with the operating system's last error.
struct FileOperationError {
  Operation operation;
  std::filesystem::path path;
  Error source;
};

// "renaming to {}".
std::string display_operation(const Operation& operation);
// "Error encountered when {} (path: {})".
std::string display_file_operation_error(const FileOperationError& error);
// The error's message over the operating system's error.
Error to_error(const FileOperationError& error);

// How often and after which first waits a rename is tried again.
struct RetrySettings {
  std::chrono::milliseconds first_wait{1};
  std::chrono::milliseconds second_wait{1};
  std::size_t max_retries = 10;
};

// The planned waits: two numbers of milliseconds; each step gives the first and moves on to the second
// and their sum (saturating).
struct FibonacciDelay {
  std::uint64_t current = 1;
  std::uint64_t next = 1;
};

// The next planned wait of `generator`: 1, 1, 2, 3, 5, 8, 13, 21, 34, 55 ms, ...
std::chrono::milliseconds next_fibonacci_delay(FibonacciDelay& generator);

// A factor uniform in [0, 1) from one 64-bit random number: the top 53 bits times 2^-53.
double random_unit_factor(std::uint64_t random);

// `planned` times `factor`, rounded up to a whole nanosecond (seconds and sub-second nanoseconds each
// rounded up): never longer than planned, zero only for a factor of zero.
std::chrono::nanoseconds jitter_delay(std::chrono::nanoseconds planned, double factor);

// How a retried rename ended: nothing, or the last operating-system error; with the attempts made and the
// time waited in all.
struct RetryOutcome {
  Result<> result;
  std::size_t attempts = 0;
  std::chrono::nanoseconds total_wait{0};
};

// Renames `from` to `to` with `calls`, trying again after a jittered Fibonacci wait while the failure is
// permission denied (EACCES, EPERM), at most `settings.max_retries` times.
RetryOutcome rename_retry_loop(const RetrySettings& settings, const std::filesystem::path& from,
                               const std::filesystem::path& to, const platform::SystemCalls& calls);

// `rename_retry_loop` with the default settings.
RetryOutcome rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                               const platform::SystemCalls& calls = platform::system_calls());

// Moves `from` to `to` (which must not exist) with `rename_with_retry`; the error names the operation.
std::expected<void, FileOperationError> move_with_retry(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const platform::SystemCalls& calls = platform::system_calls());

}  // namespace quendal::remove
