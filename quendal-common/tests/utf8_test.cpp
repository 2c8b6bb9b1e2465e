#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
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
    // A path is shown the same way.
    EXPECT_EQ(utf8::lossy_path(std::filesystem::path("/d/").concat(c.bytes)), "/d/" + std::string(c.lossy));
  }
}

TEST(Utf8, DecodesOneCharacterOrOneIllFormedSequence) {
  struct Case {
    std::string_view bytes;
    std::size_t offset;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"a", 0, U'a', 1, true},
      {"\x7f", 0, 0x7f, 1, true},
      {"x\xc3\xa9", 1, 0xe9, 2, true},
      {"\xdf\xbf", 0, 0x7ff, 2, true},
      {"\xe0\xa0\x80", 0, 0x800, 3, true},
      {"\xe2\x82\xac", 0, 0x20ac, 3, true},
      {"\xed\x9f\xbf", 0, 0xd7ff, 3, true},
      {"\xee\x80\x80", 0, 0xe000, 3, true},
      {"\xf0\x90\x80\x80", 0, 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf", 0, 0x10ffff, 4, true},
      // Ill-formed: the longest well-formed start, or one byte.
      {"\x80", 0, 0xfffd, 1, false},          // continuation byte without a lead
      {"\xc1\xbf", 0, 0xfffd, 1, false},      // overlong two-byte form
      {"\xe0\x9f\xbf", 0, 0xfffd, 1, false},  // overlong three-byte form
      {"\xed\xa0\x80", 0, 0xfffd, 1, false},  // surrogate
      {"\xf0\x8f\xbf\xbf", 0, 0xfffd, 1, false},
      {"\xf4\x90\x80\x80", 0, 0xfffd, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0xfffd, 1, false},
      {"\xff", 0, 0xfffd, 1, false},
      {"\xe2\x82x", 0, 0xfffd, 2, false},     // cut short by a byte that does not continue it
      {"\xf0\x9f\x98", 0, 0xfffd, 3, false},  // cut short by the end of the text
      {"\xc3", 0, 0xfffd, 1, false},
  };
  for (const Case& c : cases) {
    const utf8::Decoded d = utf8::decode(c.bytes, c.offset);
    EXPECT_EQ(static_cast<std::uint32_t>(d.code_point), static_cast<std::uint32_t>(c.code_point))
        << utf8::to_lossy(c.bytes);
    EXPECT_EQ(d.length, c.length) << utf8::to_lossy(c.bytes);
    EXPECT_EQ(d.valid, c.valid) << utf8::to_lossy(c.bytes);
  }
}

TEST(Utf8, FirstErrorIsTheByteThatCannotGoOn) {
  struct Case {
    std::string_view bytes;
    std::optional<std::size_t> error;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"ab\xc3\xa9", std::nullopt},
      {"a\xff", 1},         // starts nothing
      {"ab\x80", 2},        // a lone continuation byte
      {"a\xe2\x82x", 3},    // the byte that does not continue the sequence
      {"\xe0\x80", 1},      // overlong: its second byte is out of range
      {"\xed\xa0\x80", 1},  // surrogate
      {"a\xe2\x82", 3},     // the text ends inside a sequence
      {"\xf0", 1},
      // Long ASCII runs, with the bad or the multi-byte sequence inside, at and across eight-byte steps.
      {"abcdefg\xff", 7},
      {"abcdefgh\xff", 8},
      {"abcdefghijklmnopq\x80rstuvwxyz", 17},
      {"abcdefg\xc3\xa9hijklmnop\xe2\x82\xacqrstuvw", std::nullopt},
      {"abcdefghijklmno\xe2\x82", 17},
      {"abcdefghijklmn\xed\xa0\x80zyxwvuts", 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::first_error(c.bytes), c.error) << utf8::to_lossy(c.bytes);
    EXPECT_EQ(utf8::is_valid(c.bytes), !c.error.has_value()) << utf8::to_lossy(c.bytes);
  }
}

TEST(Utf8, CharacterCount) {
  struct Case {
    std::string_view bytes;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5},
      {"\xf0\x9f\x98\x80!", 2},
      {"a\xe2\x82x", 3},  // a sequence cut short is one character
      {"\x80\x80", 2},    // each lone continuation byte is one
      {"\xff", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8::char_count(c.bytes), c.count) << utf8::to_lossy(c.bytes);
}

TEST(Utf8, CharacterStarts) {
  struct Case {
    std::string_view bytes;
    std::size_t index;
    std::size_t start;
  };
  const Case cases[] = {
      {"abc", 1, 1},
      {"a\xc3\xa9"
       "b",
       1, 1},
      {"a\xc3\xa9"
       "b",
       2, 1},
      {"a\xc3\xa9"
       "b",
       3, 3},
      {"\xf0\x9f\x98\x80", 3, 0},
      {"a\xe2\x82x", 2, 1},  // inside an ill-formed sequence
      {"a\x80\x80", 2, 2},   // each lone continuation byte stands alone
      {"abc", 3, 3},
      {"abc", 9, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8::char_start(c.bytes, c.index), c.start) << utf8::to_lossy(c.bytes) << " at " << c.index;
}

}  // namespace
}  // namespace quendal
