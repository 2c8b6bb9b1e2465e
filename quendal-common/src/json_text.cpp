/*
 * Writes JSON text into a caller's string. `Writer` keeps a stack of the open containers and
 * decides from its top on commas and, in pretty style, on line breaks. Values go through
 * `begin_value`, which separates array elements; in an object `key` does that instead, so a value
 * must follow its key. Keys and texts are checked as UTF-8 before any of their bytes are written.
 * A nlohmann value is walked recursively through the same calls, and a failure on the way leaves
 * the text written so far in the string.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <quendal/common/json_text.hpp>
#include <quendal/common/utf8.hpp>

namespace quendal::json_text {

// Expects valid UTF-8 and does not check it; bytes from 0x80 up pass through unchanged.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    // The bytes before this one are written as they are, all at once.
    out.append(text.substr(plain_start, i - plain_start));
    plain_start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += fmt::format("\\u{:04x}", c);
    }
  }
  out.append(text.substr(plain_start));
  out += '"';
}

// The value must be finite, which `Writer::number` sees to: an infinity would have no exponent to
// split off below.
std::string format_float(double value) {
  if (value == 0)
    return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest round-trip digits and their decimal exponent, laid out as plain decimals where that stays
  // short and in exponent form otherwise.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e))
    if (c != '.')
      digits += c;
  std::string_view exponent_text = sci.substr(e + 1);
  // `std::to_chars` writes a plus sign before a non-negative exponent, which `std::from_chars`
  // does not accept.
  if (!exponent_text.empty() && exponent_text.front() == '+')
    exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  // A non-negative `k` is the number of zeros to add before the decimal point; a negative one puts
  // the point within or before the digits. 1234.5 has digits 12345, exponent 3, kk 4 and k -1, so
  // the second case splits it after four digits; 1e16 has kk 17 and takes the exponent form.
  const int k = kk - length;
  std::string out = value < 0 ? "-" : "";
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // For 0.00015, kk is -3, so three zeros go between the point and the digits 15.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

namespace {

// The UTF-8 check of keys and texts, with the messages of nlohmann's serializer.
Result<void> check_text(std::string_view text) {
  const std::optional<std::size_t> at = utf8::first_error(text);
  if (!at)
    return {};
  // An error at the very end means the text stops inside a sequence; no byte stands at that index,
  // so the last one is shown.
  if (*at == text.size())
    return failf("incomplete UTF-8 string; last byte: 0x{:02X}", static_cast<unsigned char>(text.back()));
  return failf("invalid UTF-8 byte at index {}: 0x{:02X}", *at, static_cast<unsigned char>(text[*at]));
}

}  // namespace

void Writer::open(char bracket, Frame frame) {
  // The comma belongs to the enclosing container, so it must come before the new level is pushed.
  begin_value();
  out_.push_back(bracket);
  levels_.push_back(Level{frame});
}

void Writer::close(char bracket) {
  const bool had_items = levels_.back().has_items;
  // Popped before indenting, so the closing bracket lines up with the outer level. An empty
  // container stays on one line as [] or {}.
  levels_.pop_back();
  if (pretty_ && had_items)
    newline_and_indent();
  out_.push_back(bracket);
}

Result<void> Writer::key(std::string_view key) {
  QTRY(check_text(key));
  next_item();
  append_string(out_, key);
  out_.append(pretty_ ? ": " : ":");
  return {};
}

Result<void> Writer::string(std::string_view text) {
  QTRY(check_text(text));
  begin_value();
  append_string(out_, text);
  return {};
}

void Writer::null() {
  begin_value();
  out_.append("null");
}

void Writer::boolean(bool value) {
  begin_value();
  out_.append(value ? "true" : "false");
}

void Writer::number(std::uint64_t value) {
  begin_value();
  out_.append(fmt::format("{}", value));
}

void Writer::number(std::int64_t value) {
  begin_value();
  out_.append(fmt::format("{}", value));
}

void Writer::number(double value) {
  begin_value();
  // JSON has no infinity or NaN, so null stands in for them.
  out_.append(std::isfinite(value) ? format_float(value) : "null");
}

Result<void> Writer::value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      null();
      return {};
    case Type::boolean:
      boolean(value.get<bool>());
      return {};
    case Type::number_unsigned:
      number(value.get<std::uint64_t>());
      return {};
    case Type::number_integer:
      number(value.get<std::int64_t>());
      return {};
    case Type::number_float:
      number(value.get<double>());
      return {};
    case Type::string:
      return string(value.get_ref<const std::string&>());
    case Type::array:
      begin_array();
      for (const auto& element : value)
        QTRY(this->value(element));
      end_array();
      return {};
    case Type::object:
      begin_object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        QTRY(key(it.key()));
        QTRY(this->value(it.value()));
      }
      end_object();
      return {};
    case Type::binary:
      return fail("a binary value cannot be written as JSON text");
    case Type::discarded:
      break;
  }
  return fail("a discarded value cannot be written as JSON text");
}

void Writer::begin_value() {
  if (!levels_.empty() && levels_.back().frame == Frame::Array)
    next_item();
}

// Needs an open container, so `key` must not be called at the top level. The second item in [1,2]
// finds `has_items` set and gets the comma.
void Writer::next_item() {
  Level& level = levels_.back();
  if (level.has_items)
    out_.push_back(',');
  level.has_items = true;
  if (pretty_)
    newline_and_indent();
}

void Writer::newline_and_indent() {
  out_.push_back('\n');
  out_.append(2 * levels_.size(), ' ');
}

Result<void> append_value(std::string& out, const nlohmann::json& value, Style style) {
  Writer writer(out, style);
  return writer.value(value);
}

}  // namespace quendal::json_text
