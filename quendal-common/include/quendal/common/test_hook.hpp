// Named points in a run where a test build can stop the process, so that a test can kill it exactly
// there, and settings by which it shortens a wait. Other builds compile every point to nothing and
// ignore every setting.
#pragma once

#include <optional>
#include <string_view>

namespace quendal::test_hook {

#ifdef QUENDAL_TEST_HOOKS
// Stops the whole process with SIGSTOP when the environment variable QUENDAL_TEST_STOP_AT is `name` or
// `name:n` and this is the n-th time (the first when n is not given) that the run reaches `name`. A
// test that waits for the stop then kills the process or lets it continue.
void reached(std::string_view name);

// The value of the environment variable `variable` when it is a whole number from 1 to 1000000, so
// that a test can shorten one of the program's waits; none otherwise.
std::optional<long> setting(const char* variable);
#else
inline void reached(std::string_view /*name*/) {}

inline std::optional<long> setting(const char* /*variable*/) {
  return std::nullopt;
}
#endif

}  // namespace quendal::test_hook
