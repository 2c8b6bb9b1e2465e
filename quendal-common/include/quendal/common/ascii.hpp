// ASCII letters and digits in texts that are otherwise plain bytes: URLs, header names, JSON escapes and
// command-line values, where case and hexadecimal digits are ASCII's whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace quendal::ascii {

// `c` with an ASCII upper-case letter made lower case; any other byte unchanged.
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same bytes once ASCII letters are made lower case.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i]))
      return false;
  }
  return true;
}

// The value of the hexadecimal digit `c` (either case), or -1 when `c` is none.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace quendal::ascii
