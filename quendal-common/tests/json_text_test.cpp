#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <quendal/common/json_text.hpp>

namespace quendal::json_text {
namespace {

TEST(JsonText, FloatsInTheirShortestForm) {
  struct Case {
    double value;
    std::string expected;
  };
  // The digits are the fewest that read back as the same double. Plain notation runs from 0.00001
  // up to below 1e16, and whole values in it keep ".0"; outside that range an exponent is used, so
  // 1e15 is written out but 1e16 is not.
  const Case cases[] = {
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {2.0 / 3, "0.6666666666666666"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.25e20, "1.25e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_float(c.value), c.expected) << c.expected;
}

TEST(JsonText, StringEscapes) {
  std::string out;
  append_string(out, "a\"\\\b\f\n\r\t\x01\x1f\x7f/\xC3\xA9");
  EXPECT_EQ(out, "\"a\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xC3\xA9\"");
}

TEST(JsonText, CompactValues) {
  nlohmann::json value = nlohmann::json::parse(R"({"b":[1,-2,1.5,true,null,"x"],"a":{},"c":[]})");
  // JSON text has no spelling for infinity, so it is set after parsing; it must come out as null.
  value["d"] = std::numeric_limits<double>::infinity();
  std::string out;
  ASSERT_TRUE(append_value(out, value, Style::Compact));
  EXPECT_EQ(out, R"({"a":{},"b":[1,-2,1.5,true,null,"x"],"c":[],"d":null})");
}

// A record written member by member, as the records of the program are: members in declared order,
// separators and pretty line breaks by themselves, nested values in their own key order.
Result<void> write_record(Writer& w) {
  w.begin_object();
  QTRY(w.key("zeta"));
  QTRY(w.string("z"));
  QTRY(w.key("list"));
  w.begin_array();
  w.number(std::uint64_t{1});
  w.number(std::int64_t{-2});
  w.number(1e20);
  w.boolean(false);
  w.null();
  w.begin_object();
  w.end_object();
  w.end_array();
  QTRY(w.key("alpha"));
  QTRY(w.value(nlohmann::json::parse(R"({"b":[],"a":{"x":0.5}})")));
  w.end_object();
  return {};
}

TEST(JsonText, WriterInBothStyles) {
  std::string compact;
  Writer compact_writer(compact, Style::Compact);
  ASSERT_TRUE(write_record(compact_writer));
  EXPECT_EQ(compact, R"({"zeta":"z","list":[1,-2,1e20,false,null,{}],"alpha":{"a":{"x":0.5},"b":[]}})");

  std::string pretty;
  Writer pretty_writer(pretty, Style::Pretty);
  ASSERT_TRUE(write_record(pretty_writer));
  EXPECT_EQ(pretty,
            "{\n"
            "  \"zeta\": \"z\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1e20,\n"
            "    false,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"alpha\": {\n"
            "    \"a\": {\n"
            "      \"x\": 0.5\n"
            "    },\n"
            "    \"b\": []\n"
            "  }\n"
            "}");
}

TEST(JsonText, WriterRefusesTextsThatAreNotUtf8) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The index names the first byte that breaks the sequence, not where the sequence starts: E2 82
  // is a good beginning, so the "x" (0x78) at index 2 is blamed. ED A0 would encode a surrogate,
  // hence index 1. Text that ends mid-sequence has no offending byte, so its last byte is
  // reported.
  const Case cases[] = {
      {"a\xff", "invalid UTF-8 byte at index 1: 0xFF"},
      {"ab\x80", "invalid UTF-8 byte at index 2: 0x80"},
      {"\xe2\x82x", "invalid UTF-8 byte at index 2: 0x78"},
      {"\xed\xa0\x80", "invalid UTF-8 byte at index 1: 0xA0"},
      {"a\xe2\x82", "incomplete UTF-8 string; last byte: 0x82"},
  };
  for (const Case& c : cases) {
    for (const bool as_key : {false, true}) {
      std::string out;
      // The double braces build an object with one member, whose key is the bad text. The library
      // accepts the bytes at construction, so the refusal comes from the writing.
      const nlohmann::json value = as_key ? nlohmann::json{{c.text, 1}} : nlohmann::json(c.text);
      const Result<void> written = append_value(out, value, Style::Compact);
      ASSERT_FALSE(written) << c.error;
      EXPECT_EQ(written.error().message(), c.error);
    }
  }
  std::string out;
  EXPECT_FALSE(append_value(out, nlohmann::json::binary({1, 2}), Style::Compact));
}

}  // namespace
}  // namespace quendal::json_text
