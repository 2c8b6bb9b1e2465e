// The scanners of the reader's tokens: literals, numbers, and strings with their escapes.
#include <charconv>
#include <cmath>
#include <quendal/common/ascii.hpp>
#include <quendal/common/utf8.hpp>

#include "syntax.hpp"

namespace quendal::json_reader {

using namespace syntax;

namespace {

// `code` must not be half of a surrogate pair; `parse_escape` sorts those out first. Each byte
// after the lead carries six bits: 0x1F600 becomes F0 9F 98 80.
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
  // Counts the digits before the decimal point from the first nonzero one, or goes down by one for
  // each zero between the point and the first nonzero digit. "1e400" gives 1 + 400 and is too
  // large; "0.001e-400" gives -2 - 400 and is too small.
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
    // The exponent is capped at each step, because the grammar sets no limit on its digits and the
    // product could otherwise overflow.
    long long exponent = 0;
    for (; i < literal.size(); ++i)
      exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
    order += negative ? -exponent : exponent;
  }
  return order > 0;
}

}  // namespace

// `rest` is what remains of the literal after the part the caller has taken. The character behind
// the literal is not looked at.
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
  // The literal is rebuilt as it is read, sign included, so that `std::from_chars` gets it in one
  // piece. Digit runs are tested with `peek`, which leaves the character behind the number for the
  // caller.
  std::string literal = negative ? "-" : "";
  const int first = next();
  if (first == kEnd)
    return fail(eof(kEofValue));
  if (!is_digit(first))
    return fail(syntax(kInvalidNumber));
  literal += static_cast<char>(first);
  // A leading zero must be the whole integer part: "0.5" passes, "05" does not.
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
    // A text that ends after the point, as in "1.", is a premature end, while another character
    // there, as in "1.x", makes an invalid number.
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
    // `std::from_chars` takes no minus sign for an unsigned type, so the magnitude is read alone
    // and the sign applied afterwards.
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
        // The magnitude 2^63 fits only with a minus sign; negating it as a signed integer would
        // overflow, so the minimum is given directly.
        n.i = magnitude == kSignedLimit ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
      }
      return n;
    }
  }
  // Reached with a fraction or an exponent, and also by integers too large for 64 bits, such as
  // 18446744073709551616, which become the nearest double.
  n.type = Number::Type::Float;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n.f);
  (void)end;
  // Out of range covers both directions, and `n.f` is not set by the conversion then. Too large is
  // an error; too small becomes a zero that keeps the sign, so "-1e-400" gives -0.0.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(literal))
      return fail(syntax(kNumberOutOfRange));
    n.f = negative ? -0.0 : 0.0;
  } else if (!std::isfinite(n.f)) {
    return fail(syntax(kNumberOutOfRange));
  }
  return n;
}

// Builds the value from the highest digit down, four bits each: "00e9" gives 0xE9.
Result<std::uint16_t> Reader::parse_hex4() {
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = next();
    if (c == kEnd)
      return fail(eof(kEofString));
    const int v = ascii::hex_digit_value(c);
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
  // Each half brings ten bits on top of 0x10000: for D83D and DE00 that is 0x10000 + (0x3D << 10)
  // + 0x200 = 0x1F600.
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)));
  return {};
}

// A string's text after its opening quote, up to and with its closing quote.
Result<std::string> Reader::parse_string_body() {
  std::string out;
  while (true) {
    // A run of bytes that stand for themselves is taken at once.
    const std::size_t run_start = index_;
    while (index_ < doc_.size()) {
      const auto b = static_cast<unsigned char>(doc_[index_]);
      if (b < 0x20 || b == '"' || b == '\\')
        break;
      ++index_;
    }
    out.append(doc_.substr(run_start, index_ - run_start));
    // The run stops at a quote, a backslash, a control character or the end of the text, so these
    // are the cases left here.
    const int c = next();
    if (c == kEnd)
      return fail(eof(kEofString));
    if (c == '"')
      break;
    if (c != '\\')
      return fail(syntax(kControlCharacter));
    QTRY(parse_escape(out));
  }
  // Checked once on the decoded text, as the runs above were copied unchecked. Escapes add only
  // whole code points, so a failure comes from the raw bytes.
  if (!utf8::is_valid(out))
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
    // The character after a backslash is consumed at once, so an escaped quote cannot end the
    // string.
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
  // A minus sign has to be taken by the caller, since the first character must be a digit. No
  // value is built, so range is not tested: "1e999" passes here but fails in `parse_number`.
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

}  // namespace quendal::json_reader
