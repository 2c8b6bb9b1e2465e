#include <fmt/format.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/utf8.hpp>
#include <quendal/common/json_reader/messages.hpp>
#include <quendal/common/json_reader/reader.hpp>

namespace quendal::json_reader {
namespace {

// Arrays and objects may nest 127 deep; the 128th level is refused so that hostile input cannot exhaust
// the stack.
constexpr std::size_t kMaxDepth = 128;

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kKeyMustBeAString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// What the byte readers give at the end of the text.
constexpr int kEnd = -1;

bool is_white_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8::sequence_length(lead);
    if (length == 0 || i + length > text.size())
      return false;
    if (length > 1) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
      if (second < low || second > high)
        return false;
      for (std::size_t k = 2; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
          return false;
    }
    i += length;
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Whether the number `literal` (valid JSON, not representable as a double) is too large rather than too
// small: the decimal order of its first significant digit decides.
bool overflows(std::string_view literal) {
  std::size_t i = literal.front() == '-' ? 1 : 0;
  long long order = 0;
  bool significant = false;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    significant = significant || literal[i] != '0';
    if (significant)
      ++order;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
      if (significant)
        continue;
      if (literal[i] != '0')
        significant = true;
      else
        --order;
    }
  }
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = literal[i] == '-';
    if (literal[i] == '-' || literal[i] == '+')
      ++i;
    long long exponent = 0;
    for (; i < literal.size(); ++i)
      exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
    order += negative ? -exponent : exponent;
  }
  return order > 0;
}

}  // namespace

// A number as the reader found it: an integer while it fits 64 bits, else a double.
struct Reader::Number {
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

Reader::Reader(std::string_view document) : doc_(document) {}

Reader::Reader(std::string_view document, std::size_t offset, std::size_t depth, Mode mode)
    : doc_(document), index_(offset), depth_(depth), mode_(mode) {}

Reader Reader::reread(const RawValue& value) const {
  return Reader(doc_, value.offset, value.depth, Mode::Held);
}

std::string_view Reader::text_of(const RawValue& value) const {
  return doc_.substr(value.offset, value.size);
}

Position Reader::position_of(Mark mark) const {
  const std::string_view before = doc_.substr(0, std::min(mark.offset, doc_.size()));
  Position p;
  const std::size_t last_line_feed = before.rfind('\n');
  for (const char c : before)
    if (c == '\n')
      ++p.line;
  p.column = last_line_feed == std::string_view::npos ? before.size() : before.size() - last_line_feed - 1;
  return p;
}

Position Reader::position() const {
  return position_of(mark());
}

Mark Reader::mark() const {
  return Mark{consumed()};
}

Error Reader::error_at(Mark mark, std::string_view message) const {
  const Position p = position_of(mark);
  return Error(fmt::format("{} at line {} column {}", message, p.line, p.column), ErrorKind::InvalidData);
}

Error Reader::error(std::string_view message) const {
  return error_at(mark(), message);
}

Error Reader::syntax(std::string_view message) const {
  return error(message);
}

Error Reader::eof(std::string_view message) const {
  const Position p = position();
  return Error(fmt::format("{} at line {} column {}", message, p.line, p.column), ErrorKind::UnexpectedEof);
}

int Reader::peek() {
  if (index_ >= doc_.size())
    return kEnd;
  lookahead_ = true;
  return static_cast<unsigned char>(doc_[index_]);
}

void Reader::eat() {
  assert(lookahead_);
  ++index_;
  lookahead_ = false;
}

int Reader::next() {
  if (index_ >= doc_.size())
    return kEnd;
  lookahead_ = false;
  return static_cast<unsigned char>(doc_[index_++]);
}

int Reader::skip_white_space() {
  while (true) {
    const int c = peek();
    if (c == kEnd || !is_white_space(c))
      return c;
    eat();
  }
}

Result<void> Reader::before_value() {
  if (!colon_pending_)
    return {};
  colon_pending_ = false;
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofObject));
  if (c != ':')
    return fail(syntax(kExpectedColon));
  eat();
  return {};
}

Result<void> Reader::enter(char bracket) {
  assert(lookahead_ && doc_[index_] == bracket);
  (void)bracket;
  if (depth_ + 1 >= kMaxDepth)
    return fail(syntax(kRecursionLimit));
  ++depth_;
  eat();
  return {};
}

Result<void> Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    const int c = next();
    if (c == kEnd)
      return fail(eof(kEofValue));
    if (c != static_cast<unsigned char>(expected))
      return fail(syntax(kExpectedIdent));
  }
  return {};
}

// The grammar of a JSON number; `negative` when its "-" has been taken already.
Result<Reader::Number> Reader::parse_number(bool negative) {
  std::string literal = negative ? "-" : "";
  const int first = next();
  if (first == kEnd)
    return fail(eof(kEofValue));
  if (!is_digit(first))
    return fail(syntax(kInvalidNumber));
  literal += static_cast<char>(first);
  if (first == '0') {
    if (const int c = peek(); is_digit(c))
      return fail(syntax(kInvalidNumber));
  } else {
    for (int c = peek(); is_digit(c); c = peek()) {
      literal += static_cast<char>(c);
      eat();
    }
  }
  bool is_float = false;
  if (const int c = peek(); c == '.') {
    eat();
    literal += '.';
    is_float = true;
    bool digits = false;
    for (int d = peek(); is_digit(d); d = peek()) {
      literal += static_cast<char>(d);
      eat();
      digits = true;
    }
    if (!digits)
      return fail(peek() != kEnd ? syntax(kInvalidNumber) : eof(kEofValue));
  }
  if (const int c = peek(); (c == 'e' || c == 'E')) {
    eat();
    literal += 'e';
    is_float = true;
    if (const int s = peek(); (s == '+' || s == '-')) {
      literal += static_cast<char>(s);
      eat();
    }
    const int d = next();
    if (d == kEnd)
      return fail(eof(kEofValue));
    if (!is_digit(d))
      return fail(syntax(kInvalidNumber));
    literal += static_cast<char>(d);
    for (int e = peek(); is_digit(e); e = peek()) {
      literal += static_cast<char>(e);
      eat();
    }
  }

  Number n;
  if (!is_float) {
    std::uint64_t magnitude = 0;
    const char* digits = literal.data() + (negative ? 1 : 0);
    const auto [end, ec] = std::from_chars(digits, literal.data() + literal.size(), magnitude);
    (void)end;
    if (ec == std::errc()) {
      constexpr std::uint64_t kSignedLimit = std::uint64_t{1} << 63;
      if (!negative) {
        n.type = Number::Type::Unsigned;
        n.u = magnitude;
      } else if (magnitude == 0 || magnitude > kSignedLimit) {
        // "-0" and integers below the signed range are floats.
        n.type = Number::Type::Float;
        n.f = -static_cast<double>(magnitude);
      } else {
        n.type = Number::Type::Signed;
        n.i = magnitude == kSignedLimit ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
      }
      return n;
    }
  }
  n.type = Number::Type::Float;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n.f);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    if (overflows(literal))
      return fail(syntax(kNumberOutOfRange));
    n.f = negative ? -0.0 : 0.0;
  } else if (!std::isfinite(n.f)) {
    return fail(syntax(kNumberOutOfRange));
  }
  return n;
}

Result<std::uint16_t> Reader::parse_hex4() {
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = next();
    if (c == kEnd)
      return fail(eof(kEofString));
    const int v = hex_value(c);
    if (v < 0)
      return fail(syntax(kInvalidEscape));
    n = static_cast<std::uint16_t>((n << 4) | v);
  }
  return n;
}

Result<void> Reader::parse_escape(std::string& out) {
  const int c = next();
  if (c == kEnd)
    return fail(eof(kEofString));
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += static_cast<char>(c);
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return fail(syntax(kInvalidEscape));
  }
  const std::uint16_t n = QTRY(parse_hex4());
  if (n >= 0xDC00 && n <= 0xDFFF)
    return fail(syntax(kLoneSurrogate));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    const int e = peek();
    if (e == kEnd)
      return fail(eof(kEofString));
    if (e != static_cast<unsigned char>(expected))
      return fail(syntax(kEndOfHexEscape));
    eat();
  }
  const std::uint16_t n2 = QTRY(parse_hex4());
  if (n2 < 0xDC00 || n2 > 0xDFFF)
    return fail(syntax(kLoneSurrogate));
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)));
  return {};
}

// A string's text after its opening quote, up to and with its closing quote.
Result<std::string> Reader::parse_string_body() {
  std::string out;
  while (true) {
    const int c = next();
    if (c == kEnd)
      return fail(eof(kEofString));
    if (c == '"')
      break;
    if (c == '\\') {
      QTRY(parse_escape(out));
      continue;
    }
    if (c < 0x20)
      return fail(syntax(kControlCharacter));
    out += static_cast<char>(c);
  }
  if (!valid_utf8(out))
    return fail(syntax(kInvalidCodePoint));
  return out;
}

// As `parse_string_body`, checking only the escapes and control characters.
Result<void> Reader::ignore_string_body() {
  while (true) {
    const int c = next();
    if (c == kEnd)
      return fail(eof(kEofString));
    if (c == '"')
      return {};
    if (c < 0x20)
      return fail(syntax(kControlCharacter));
    if (c != '\\')
      continue;
    const int e = next();
    if (e == kEnd)
      return fail(eof(kEofString));
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        QTRY(parse_hex4());
        break;
      default:
        return fail(syntax(kInvalidEscape));
    }
  }
}

// The number grammar without its value; a missing digit is an invalid number even at the end of the text.
Result<void> Reader::ignore_number() {
  const int first = next();
  if (!is_digit(first))
    return fail(syntax(kInvalidNumber));
  if (first == '0') {
    if (const int c = peek(); is_digit(c))
      return fail(syntax(kInvalidNumber));
  } else {
    for (int c = peek(); is_digit(c); c = peek())
      eat();
  }
  if (const int c = peek(); c == '.') {
    eat();
    bool digits = false;
    for (int d = peek(); is_digit(d); d = peek()) {
      eat();
      digits = true;
    }
    if (!digits)
      return fail(syntax(kInvalidNumber));
  }
  if (const int c = peek(); (c == 'e' || c == 'E')) {
    eat();
    if (const int s = peek(); (s == '+' || s == '-'))
      eat();
    const int d = next();
    if (!is_digit(d))
      return fail(syntax(kInvalidNumber));
    for (int e = peek(); is_digit(e); e = peek())
      eat();
  }
  return {};
}

// Reads one whole value, into `out` when it is given.
Result<void> Reader::parse_any(nlohmann::json* out) {
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  switch (c) {
    case 'n':
      eat();
      QTRY(parse_ident("ull"));
      if (out)
        *out = nullptr;
      return {};
    case 't':
    case 'f': {
      eat();
      const bool value = c == 't';
      QTRY(parse_ident(value ? "rue" : "alse"));
      if (out)
        *out = value;
      return {};
    }
    case '"': {
      eat();
      std::string text = QTRY(parse_string_body());
      if (out)
        *out = std::move(text);
      return {};
    }
    case '[': {
      QTRY(enter('['));
      if (out)
        *out = nlohmann::json::array();
      for (bool first = true;; first = false) {
        const int p = skip_white_space();
        if (p == kEnd)
          return fail(eof(kEofList));
        if (p == ']')
          break;
        if (!first) {
          if (p != ',')
            return fail(syntax(kExpectedListCommaOrEnd));
          eat();
          const int q = skip_white_space();
          if (q == kEnd)
            return fail(eof(kEofValue));
          if (q == ']')
            return fail(syntax(kTrailingComma));
        }
        nlohmann::json element;
        QTRY(parse_any(out ? &element : nullptr));
        if (out)
          out->push_back(std::move(element));
      }
      eat();
      --depth_;
      return {};
    }
    case '{': {
      QTRY(enter('{'));
      if (out)
        *out = nlohmann::json::object();
      for (bool first = true;; first = false) {
        int p = skip_white_space();
        if (p == kEnd)
          return fail(eof(kEofObject));
        if (p == '}')
          break;
        if (!first) {
          if (p != ',')
            return fail(syntax(kExpectedObjectCommaOrEnd));
          eat();
          p = skip_white_space();
          if (p == kEnd)
            return fail(eof(kEofValue));
          if (p == '}')
            return fail(syntax(kTrailingComma));
        }
        if (p != '"')
          return fail(syntax(kKeyMustBeAString));
        eat();
        std::string key = QTRY(parse_string_body());
        const int colon = skip_white_space();
        if (colon == kEnd)
          return fail(eof(kEofObject));
        if (colon != ':')
          return fail(syntax(kExpectedColon));
        eat();
        nlohmann::json value;
        QTRY(parse_any(out ? &value : nullptr));
        if (out)
          (*out)[key] = std::move(value);
      }
      eat();
      --depth_;
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) {
        if (c == '-')
          eat();
        const Number n = QTRY(parse_number(c == '-'));
        if (out)
          *out = n.value();
        return {};
      }
      return fail(syntax(kExpectedValue));
  }
}

// The "invalid type" error for the value whose first byte has just been looked at.
Error Reader::peek_invalid_type(std::string_view expected) {
  const int c = peek();
  if (c == kEnd)
    return eof(kEofValue);
  std::string unexpected;
  switch (c) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r)
        return std::move(r).error();
      unexpected = "null";
      break;
    case 't':
    case 'f': {
      eat();
      const bool value = c == 't';
      if (auto r = parse_ident(value ? "rue" : "alse"); !r)
        return std::move(r).error();
      unexpected = describe_bool(value);
      break;
    }
    case '"': {
      eat();
      auto text = parse_string_body();
      if (!text)
        return std::move(text).error();
      unexpected = describe_string(*text);
      break;
    }
    case '[':
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c))
        return syntax(kExpectedValue);
      if (c == '-')
        eat();
      auto n = parse_number(c == '-');
      if (!n)
        return std::move(n).error();
      unexpected = n->describe();
      break;
    }
  }
  return error(invalid_type_message(unexpected, expected));
}

Error Reader::invalid_type(std::string_view expected) {
  if (auto r = before_value(); !r)
    return std::move(r).error();
  if (skip_white_space() == kEnd)
    return eof(kEofValue);
  return peek_invalid_type(expected);
}

Result<Kind> Reader::peek_kind() {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  switch (c) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      if (c == '-' || is_digit(c))
        return Kind::Number;
      return fail(syntax(kExpectedValue));
  }
}

Result<std::string> Reader::read_string(std::string_view expected) {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  if (c != '"')
    return fail(peek_invalid_type(expected));
  eat();
  return parse_string_body();
}

Result<bool> Reader::read_bool(std::string_view expected) {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  if (c != 't' && c != 'f')
    return fail(peek_invalid_type(expected));
  eat();
  const bool value = c == 't';
  QTRY(parse_ident(value ? "rue" : "alse"));
  return value;
}

Result<void> Reader::read_null(std::string_view expected) {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  if (c != 'n')
    return fail(peek_invalid_type(expected));
  eat();
  return parse_ident("ull");
}

Result<bool> Reader::take_null() {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c != 'n')
    return false;
  eat();
  QTRY(parse_ident("ull"));
  return true;
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  if (c != '-' && !is_digit(c))
    return fail(peek_invalid_type(expected));
  if (c == '-')
    eat();
  const Number n = QTRY(parse_number(c == '-'));
  switch (n.type) {
    case Number::Type::Unsigned:
      if (n.u <= max)
        return n.u;
      [[fallthrough]];
    case Number::Type::Signed:
      return fail(error(invalid_value_message(n.describe(), expected)));
    case Number::Type::Float:
      break;
  }
  return fail(error(invalid_type_message(n.describe(), expected)));
}

Result<std::uint8_t> Reader::read_u8() {
  const std::uint64_t value = QTRY(read_unsigned(0xFF, "u8"));
  return static_cast<std::uint8_t>(value);
}

Result<nlohmann::json> Reader::read_value() {
  QTRY(before_value());
  nlohmann::json value;
  QTRY(parse_any(&value));
  return value;
}

// Iterative, keeping the open brackets in `open`, so that deep nesting costs no stack.
Result<void> Reader::skip_value() {
  QTRY(before_value());
  std::string open;
  char enclosing = 0;  // the innermost open bracket, 0 for none
  while (true) {
    const int c = skip_white_space();
    if (c == kEnd)
      return fail(eof(kEofValue));
    char frame = 0;  // the bracket this value opens
    switch (c) {
      case 'n':
        eat();
        QTRY(parse_ident("ull"));
        break;
      case 't':
        eat();
        QTRY(parse_ident("rue"));
        break;
      case 'f':
        eat();
        QTRY(parse_ident("alse"));
        break;
      case '"':
        eat();
        QTRY(ignore_string_body());
        break;
      case '[':
      case '{':
        if (enclosing != 0)
          open += std::exchange(enclosing, 0);
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-') {
          eat();
        } else if (!is_digit(c)) {
          return fail(syntax(kExpectedValue));
        }
        QTRY(ignore_number());
        break;
    }

    bool accept_comma = true;
    char current = 0;
    if (frame != 0) {
      accept_comma = false;
      current = frame;
    } else if (enclosing != 0) {
      current = std::exchange(enclosing, 0);
    } else if (!open.empty()) {
      current = open.back();
      open.pop_back();
    } else {
      return {};
    }

    // Close every bracket that ends here, then step past the comma before the next element.
    while (true) {
      const int p = skip_white_space();
      if (p == kEnd)
        return fail(eof(current == '[' ? kEofList : kEofObject));
      if (p == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (p == ']' && current == '[') || (p == '}' && current == '{');
      if (!closes) {
        if (accept_comma)
          return fail(syntax(current == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
        break;
      }
      eat();
      if (open.empty())
        return {};
      current = open.back();
      open.pop_back();
      accept_comma = true;
    }

    if (current == '{') {
      const int q = skip_white_space();
      if (q == kEnd)
        return fail(eof(kEofObject));
      if (q != '"')
        return fail(syntax(kKeyMustBeAString));
      eat();
      QTRY(ignore_string_body());
      const int colon = skip_white_space();
      if (colon == kEnd)
        return fail(eof(kEofObject));
      if (colon != ':')
        return fail(syntax(kExpectedColon));
      eat();
    }
    if (enclosing != 0)
      open += enclosing;
    enclosing = current;
  }
}

Result<RawValue> Reader::capture_value() {
  QTRY(before_value());
  skip_white_space();
  RawValue raw{index_, 0, depth_};
  QTRY(parse_any(nullptr));
  raw.size = index_ - raw.offset;
  return raw;
}

Result<void> Reader::begin_object(std::string_view expected) {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  if (c != '{')
    return fail(peek_invalid_type(expected));
  QTRY(enter('{'));
  frames_.push_back({'{', true});
  return {};
}

Result<std::optional<std::string>> Reader::next_key() {
  assert(!frames_.empty() && frames_.back().bracket == '{' && !colon_pending_);
  Frame& frame = frames_.back();
  int p = skip_white_space();
  if (p == kEnd)
    return fail(eof(kEofObject));
  if (p == '}') {
    eat();
    frames_.pop_back();
    --depth_;
    return std::nullopt;
  }
  if (frame.first) {
    frame.first = false;
  } else {
    if (p != ',')
      return fail(syntax(kExpectedObjectCommaOrEnd));
    eat();
    p = skip_white_space();
  }
  if (p == kEnd)
    return fail(eof(kEofValue));
  if (p == '}')
    return fail(syntax(kTrailingComma));
  if (p != '"')
    return fail(syntax(kKeyMustBeAString));
  eat();
  std::string key = QTRY(parse_string_body());
  colon_pending_ = true;
  return key;
}

Result<void> Reader::begin_array(std::string_view expected) {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  if (c != '[')
    return fail(peek_invalid_type(expected));
  QTRY(enter('['));
  frames_.push_back({'[', true});
  return {};
}

Result<bool> Reader::next_element() {
  assert(!frames_.empty() && frames_.back().bracket == '[');
  Frame& frame = frames_.back();
  const int p = skip_white_space();
  if (p == kEnd)
    return fail(eof(kEofList));
  if (p == ']') {
    eat();
    frames_.pop_back();
    --depth_;
    return false;
  }
  if (frame.first) {
    frame.first = false;
    return true;
  }
  if (p != ',')
    return fail(syntax(kExpectedListCommaOrEnd));
  eat();
  const int q = skip_white_space();
  if (q == kEnd)
    return fail(eof(kEofValue));
  if (q == ']')
    return fail(syntax(kTrailingComma));
  return true;
}

Result<void> Reader::end_record_array(std::size_t taken) {
  assert(!frames_.empty() && frames_.back().bracket == '[');
  if (mode_ == Mode::Held) {
    std::size_t extra = 0;
    while (QTRY(next_element())) {
      QTRY(skip_value());
      ++extra;
    }
    if (extra > 0)
      return fail(error(invalid_length_message(taken + extra, elements_in_sequence(taken))));
    return {};
  }
  const int p = skip_white_space();
  if (p == kEnd)
    return fail(eof(kEofList));
  if (p == ']') {
    eat();
    frames_.pop_back();
    --depth_;
    return {};
  }
  if (p == ',') {
    eat();
    if (const int q = skip_white_space(); q == ']')
      return fail(syntax(kTrailingComma));
  }
  return fail(syntax(kTrailingCharacters));
}

Result<void> Reader::finish() {
  if (skip_white_space() != kEnd)
    return fail(syntax(kTrailingCharacters));
  return {};
}

}  // namespace quendal::json_reader
