#include <gtest/gtest.h>

#include <quendal/common/debug_text.hpp>

namespace quendal::debug_text {
namespace {

TEST(DebugText, QuotesWithEscapes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"C:\\tvx", "\"C:\\\\tvx\""},
      {"a\"b'c", "\"a\\\"b'c\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"\xC3\xA9 e\xCC\x81 \xE2\x82\xAC", "\"\xC3\xA9 e\\u{301} \xE2\x82\xAC\""},
      {"\xE2\x80\x8B\xEF\xBB\xBF", "\"\\u{200b}\\u{feff}\""},
      {"\xFF"
       "a\xC3",
       "\"\\x{ff}a\\x{c3}\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quote(c.text), c.expected) << c.text;
}

// Only the first character is quoted, however many bytes it has. The quote that needs escaping is
// the surrounding one.
TEST(DebugText, QuotesOneCharacter) {
  EXPECT_EQ(quote_char("\xC3\xA9xyz"), "'\xC3\xA9'");
  EXPECT_EQ(quote_char("'"), "'\\''");
  EXPECT_EQ(quote_char("\""), "'\"'");
  EXPECT_EQ(quote_char("\n"), "'\\n'");
}

}  // namespace
}  // namespace quendal::debug_text
