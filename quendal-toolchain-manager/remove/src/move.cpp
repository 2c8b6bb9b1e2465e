#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <quendal/common/utf8.hpp>
#include <quendal/toolchain_manager/remove/move.hpp>

namespace quendal::remove {
namespace {

bool permission_denied(const Error& error) {
  return error.kind() == ErrorKind::PermissionDenied;
}

}  // namespace

std::string display_operation(const Operation& operation) {
  return fmt::format("renaming to {}", utf8::lossy_path(operation.destination));
}

std::string display_file_operation_error(const FileOperationError& error) {
  return fmt::format("Error encountered when {} (path: {})", display_operation(error.operation),
                     utf8::lossy_path(error.path));
}

Error to_error(const FileOperationError& error) {
  return error.source.context(display_file_operation_error(error));
}

std::chrono::milliseconds next_fibonacci_delay(FibonacciDelay& generator) {
  const std::uint64_t planned = generator.current;
  const std::uint64_t sum = generator.current > std::numeric_limits<std::uint64_t>::max() - generator.next
                                ? std::numeric_limits<std::uint64_t>::max()
                                : generator.current + generator.next;
  generator.current = generator.next;
  generator.next = sum;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      std::min<std::uint64_t>(planned, std::numeric_limits<std::chrono::milliseconds::rep>::max())));
}

double random_unit_factor(std::uint64_t random) {
  return static_cast<double>(random >> 11) * 0x1.0p-53;
}

std::chrono::nanoseconds jitter_delay(std::chrono::nanoseconds planned, double factor) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const seconds whole = duration_cast<seconds>(planned);
  const nanoseconds rest = planned - whole;
  const auto scaled_seconds =
      static_cast<nanoseconds::rep>(std::ceil(static_cast<double>(whole.count()) * factor));
  const auto scaled_rest =
      static_cast<nanoseconds::rep>(std::ceil(static_cast<double>(rest.count()) * factor));
  return seconds(scaled_seconds) + nanoseconds(scaled_rest);
}

RetryOutcome rename_retry_loop(const RetrySettings& settings, const std::filesystem::path& from,
                               const std::filesystem::path& to, const platform::SystemCalls& calls) {
  FibonacciDelay delays{static_cast<std::uint64_t>(settings.first_wait.count()),
                        static_cast<std::uint64_t>(settings.second_wait.count())};
  RetryOutcome outcome;
  for (std::size_t retries = 0;; ++retries) {
    ++outcome.attempts;
    outcome.result = calls.rename_noreplace(from, to);
    if (outcome.result || !permission_denied(outcome.result.error()) || retries == settings.max_retries)
      return outcome;
    const std::chrono::nanoseconds wait =
        jitter_delay(next_fibonacci_delay(delays), random_unit_factor(calls.random_u64()));
    calls.sleep(wait);
    outcome.total_wait += wait;
  }
}

RetryOutcome rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                               const platform::SystemCalls& calls) {
  return rename_retry_loop(RetrySettings{}, from, to, calls);
}

std::expected<void, FileOperationError> move_with_retry(const std::filesystem::path& from,
                                                        const std::filesystem::path& to,
                                                        const platform::SystemCalls& calls) {
  RetryOutcome outcome = rename_with_retry(from, to, calls);
  if (outcome.result)
    return {};
  return std::unexpected(FileOperationError{Operation{to}, from, std::move(outcome.result).error()});
}

}  // namespace quendal::remove
