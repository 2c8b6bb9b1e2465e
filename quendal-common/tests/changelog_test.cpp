#include <gtest/gtest.h>

#include <quendal/common/changelog.hpp>

namespace quendal {
namespace {

TEST(Changelog, LatestEntryIsTheTextBetweenTheFirstTwoHeadings) {
  struct Case {
    const char* text;
    const char* latest;
  };
  const Case cases[] = {
      {"### t\r\n\r\n#### b\r\n\r\n* x\r\n\r\n#### a\r\n\r\n* y\r\n\r\n", "#### b\r\n\r\n* x\r\n\r"},
      {"### t\r\n\r\n#### only\r\n\r\n", "#### only\r\n\r\n"},
      {"### no entries\r\n", ""},
      // An entry on the very first line has no line feed before its heading and is not found.
      {"#### first\r\n\r\n#### second\r\n", "#### second\r\n"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(changelog::latest_entry(c.text), c.latest) << c.text;
}

TEST(Changelog, OutputAddsOneLineFeed) {
  EXPECT_EQ(changelog::changelog_output("### t\r\n\r\n#### e\r\n\r\n", true),
            "### t\r\n\r\n#### e\r\n\r\n\n");
  EXPECT_EQ(changelog::changelog_output("### t\r\n\r\n#### e\r\n\r\n", false), "#### e\r\n\r\n\n");
  EXPECT_EQ(changelog::changelog_output("### nothing", false), "");
}

}  // namespace
}  // namespace quendal
