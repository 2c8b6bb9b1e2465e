// UTC time stamps in the forms the logs and messages use.
#pragma once

#include <chrono>
#include <string>

namespace quendal::time_format {

using Clock = std::chrono::system_clock;

// "%Y-%m-%dT%H:%M:%S%.3fZ": e.g. "2024-02-08T07:05:03.120Z" (milliseconds truncated).
std::string utc_millis(Clock::time_point t);

// "%Y%m%d-T%H%M%S.%f%Z": e.g. "20240208-T070503.120000000UTC" (nanoseconds).
std::string utc_compact_nanos(Clock::time_point t);

}  // namespace quendal::time_format
