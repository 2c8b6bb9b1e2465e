// What the reader's sources share: the texts of its syntax errors, the byte tests and the numbers it reads.
#pragma once

#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_reader/reader.hpp>
#include <string_view>

namespace quendal::json_reader {
namespace syntax {

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kKeyMustBeAString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
// Given for a whole string whose decoded bytes aren't valid UTF-8, not for a bad escape.
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
// Also given for a trailing surrogate with no leading one, and for a leading one followed by an
// escape outside the trailing range.
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// What the byte readers give at the end of the text.
inline constexpr int kEnd = -1;

// Just the four bytes JSON allows; `std::isspace` would also take vertical tab and form feed.
inline bool is_white_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// False for `kEnd`, which is how the digit loops stop at the end of the text.
inline bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

}  // namespace syntax

// A number as the reader found it: an integer while it fits 64 bits, else a double.
struct Reader::Number {
  // Says which one of `u`, `i` and `f` holds the number. `parse_number` uses Signed for negative
  // integers only, so 5 is Unsigned and -5 is Signed.
  enum class Type { Unsigned, Signed, Float };
  Type type = Type::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string describe() const {
    switch (type) {
      case Type::Unsigned:
        return describe_integer(u);
      case Type::Signed:
        return describe_integer(i);
      case Type::Float:
        break;
    }
    return describe_float(f);
  }

  // The type of the member returned picks the JSON number type: unsigned, signed or float. Merging
  // the cases would lose that distinction.
  nlohmann::json value() const {
    switch (type) {
      case Type::Unsigned:
        return u;
      case Type::Signed:
        return i;
      case Type::Float:
        break;
    }
    return f;
  }
};

}  // namespace quendal::json_reader
