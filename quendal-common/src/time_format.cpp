/*
 * Formats a clock time point as UTC text, with milliseconds or with nanoseconds, from one shared
 * split into calendar fields and a fraction of a second.
 */
#include <fmt/format.h>

#include <ctime>
#include <quendal/common/time_format.hpp>

namespace quendal::time_format {
namespace {

struct Split {
  std::tm tm{};
  long long nanos = 0;  // within the second
};

Split split(Clock::time_point t) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  // The cast truncates toward zero: -0.25 s gives 0 s and -250'000'000 ns, which the borrow turns
  // into -1 s and 750'000'000 ns.
  auto secs = duration_cast<seconds>(since);
  auto nanos = (since - secs).count();
  if (nanos < 0) {  // before 1970: borrow a second so the fraction stays positive
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  Split s;
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  gmtime_r(&tt, &s.tm);
  s.nanos = nanos;
  return s;
}

}  // namespace

std::string utc_millis(Clock::time_point t) {
  const Split s = split(t);
  // The division truncates, so 999'999'999 ns prints as .999 and never rolls over into the next
  // second.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                     s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.nanos / 1'000'000);
}

std::string utc_compact_nanos(Clock::time_point t) {
  const Split s = split(t);
  return fmt::format("{:04}{:02}{:02}-T{:02}{:02}{:02}.{:09}UTC", s.tm.tm_year + 1900, s.tm.tm_mon + 1,
                     s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.nanos);
}

}  // namespace quendal::time_format
