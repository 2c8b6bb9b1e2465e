/*
 * With QUENDAL_TEST_HOOKS defined, lets the environment stop the process at a chosen arrival at a
 * named point, and supplies small positive numbers as settings.
 */
#include <quendal/common/test_hook.hpp>

#ifdef QUENDAL_TEST_HOOKS

#include <cstdlib>
#include <mutex>
#include <optional>
#include <quendal/common/platform/process_signals.hpp>
#include <string>

namespace quendal::test_hook {
namespace {

struct StopPoint {
  std::string name;
  unsigned long long arrival = 1;
};

// The point that QUENDAL_TEST_STOP_AT names, read once; none when it is unset or malformed.
std::optional<StopPoint> stop_point() {
  const char* value = std::getenv("QUENDAL_TEST_STOP_AT");
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  const std::string text(value);
  // The last colon splits off the count: "a:b:3" means the third arrival at "a:b", while "a:b"
  // alone is malformed.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return StopPoint{text, 1};
  char* end = nullptr;
  const unsigned long long arrival = std::strtoull(text.c_str() + colon + 1, &end, 10);
  if (colon == 0 || end == text.c_str() + colon + 1 || *end != '\0' || arrival == 0)
    return std::nullopt;
  return StopPoint{text.substr(0, colon), arrival};
}

}  // namespace

void reached(std::string_view name) {
  static const std::optional<StopPoint> point = stop_point();
  static std::mutex mutex;
  static unsigned long long arrivals = 0;
  if (!point || name != point->name)
    return;
  // Arrivals of all threads at the chosen point share one count; other names return before taking
  // the lock.
  const std::lock_guard<std::mutex> guard(mutex);
  if (++arrivals == point->arrival)
    platform::stop_this_process();
}

std::optional<long> setting(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  char* end = nullptr;
  const long number = std::strtol(value, &end, 10);
  // An overflowing number needs no errno check, as strtol then gives LONG_MAX or LONG_MIN, both
  // out of range.
  if (*end != '\0' || number < 1 || number > 1000000)
    return std::nullopt;
  return number;
}

}  // namespace quendal::test_hook

#endif
