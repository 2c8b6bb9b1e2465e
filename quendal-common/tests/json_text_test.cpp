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
  value["d"] = std::numeric_limits<double>::infinity();
  std::string out;
  append_compact(out, value);
  EXPECT_EQ(out, R"({"a":{},"b":[1,-2,1.5,true,null,"x"],"c":[],"d":null})");
}

}  // namespace
}  // namespace quendal::json_text
