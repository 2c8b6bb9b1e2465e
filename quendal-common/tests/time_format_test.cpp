/*
 * Checks the two UTC time formats on one fixed instant and the shape of generated identifiers.
 */
#include <gtest/gtest.h>

#include <quendal/common/time_format.hpp>
#include <quendal/common/uuid.hpp>
#include <set>

namespace quendal {
namespace {

using namespace std::chrono;

// Single-digit fields and the 45 ns at the end would show a lost zero; the millisecond form cuts
// the same fraction to `.120`.
TEST(TimeFormat, KeepsLeadingZerosOfEveryField) {
  // 2024-02-08T07:05:03.120000045Z
  const auto t = time_format::Clock::time_point(
      duration_cast<time_format::Clock::duration>(sys_days{year{2024} / 2 / 8}.time_since_epoch() + hours(7) +
                                                  minutes(5) + seconds(3) + nanoseconds(120'000'045)));
  EXPECT_EQ(time_format::utc_millis(t), "2024-02-08T07:05:03.120Z");
  EXPECT_EQ(time_format::utc_compact_nanos(t), "20240208-T070503.120000045UTC");
}

TEST(Uuid, VersionFourHexWithoutHyphens) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid::new_v4_hex();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // Without hyphens the version digit is at index 12 and the variant digit, 8 to b, at index 16.
    EXPECT_EQ(id[12], '4');
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace quendal
