#include <gtest/gtest.h>

#include <quendal/common/utf8.hpp>

namespace quendal {
namespace {

TEST(Utf8, ValidityAndLossyReplacement) {
  constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true,
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       false, "a" + std::string(kReplacement) + "b"},
      {"\xc0\xaf", false, std::string(kReplacement) + std::string(kReplacement)},  // overlong
      {"\xed\xa0\x80", false,
       std::string(kReplacement) + std::string(kReplacement) + std::string(kReplacement)},
      {"\xf4\x90\x80\x80", false,
       std::string(kReplacement) + std::string(kReplacement) + std::string(kReplacement) +
           std::string(kReplacement)},  // above U+10FFFF
      {"\xe2\x82"
       "x",
       false, std::string(kReplacement) + "x"},  // one replacement for a cut-off sequence
      {"\xf0\x9f\x98", false, std::string(kReplacement)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(utf8::to_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace quendal
