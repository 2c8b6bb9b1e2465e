// Named points in a run where a test build can stop the process, so that a test can kill it exactly
// there. Other builds compile every point to nothing.
#pragma once

#include <string_view>

namespace quendal::test_hook {

#ifdef QUENDAL_TEST_HOOKS
// Stops the whole process with SIGSTOP when the environment variable QUENDAL_TEST_STOP_AT is `name` or
// `name:n` and this is the n-th time (the first when n is not given) that the run reaches `name`. A
// test that waits for the stop then kills the process or lets it continue.
void reached(std::string_view name);
#else
inline void reached(std::string_view /*name*/) {}
#endif

}  // namespace quendal::test_hook
