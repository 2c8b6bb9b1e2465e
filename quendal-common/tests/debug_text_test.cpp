#include <gtest/gtest.h>

#include <quendal/common/debug_text.hpp>
#include <string>

namespace quendal {
namespace {

TEST(DebugText, QuotesAndEscapes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"v2.5.0", R"("v2.5.0")"},
      {"", R"("")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(C:\tvx)", R"("C:\\tvx")"},
      {"tab\there", R"("tab\there")"},
      {"cr\rlf\n", R"("cr\rlf\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"it's", R"("it's")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\x85", R"("\u{85}")"},            // C1 control
      {"a\xc2\xa0z", R"("a\u{a0}z")"},        // no-break space
      {"\xe2\x80\x8b", R"("\u{200b}")"},      // zero-width space
      {"\xef\xbb\xbf", R"("\u{feff}")"},      // byte-order mark
      {"\xee\x80\x80", R"("\u{e000}")"},      // private use
      {"\xef\xbf\xbe", R"("\u{fffe}")"},      // noncharacter
      {"\xff", R"("\xff")"},                  // not UTF-8
      {"\xc3", R"("\xc3")"},                  // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(debug_text::quoted(c.text), c.expected) << c.expected;
}

TEST(DebugText, AppendsToWhatIsThere) {
  std::string out = "Some(";
  debug_text::append_quoted(out, "x");
  EXPECT_EQ(out, R"(Some("x")");
}

}  // namespace
}  // namespace quendal
