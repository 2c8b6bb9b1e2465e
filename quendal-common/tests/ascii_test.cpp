#include <gtest/gtest.h>

#include <quendal/common/ascii.hpp>
#include <string_view>

namespace quendal {
namespace {

TEST(Ascii, CaseIsAsciisOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"AZ@[", "az@[", true},
      {"a", "ab", false},
      {"@", "`", false},                // the bytes just before 'A' and 'a'
      {"[", "{", false},                // and just after 'Z' and 'z'
      {"\xc3\x89", "\xc3\xa9", false},  // no case beyond ASCII
  };
  for (const Case& c : cases)
    EXPECT_EQ(ascii::equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, HexDigitsOfEitherCase) {
  for (int value = 0; value < 16; ++value) {
    EXPECT_EQ(ascii::hex_digit_value("0123456789abcdef"[value]), value);
    EXPECT_EQ(ascii::hex_digit_value("0123456789ABCDEF"[value]), value);
  }
  for (const int other : {int{'g'}, int{'G'}, int{'/'}, int{':'}, int{'@'}, int{'`'}, int{' '}, -1, 0xff})
    EXPECT_EQ(ascii::hex_digit_value(other), -1) << other;
}

}  // namespace
}  // namespace quendal
