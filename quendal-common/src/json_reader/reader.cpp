/*
 * Reads JSON either step by step, with the caller asking for keys, elements and typed values, or a
 * whole value at a time. `enter` and `leave` keep `frames_` and `depth_` in step with the open
 * brackets. `next_key` leaves its colon pending and the next read takes it through `before_value`,
 * so a key's value must be read or skipped before the next key is asked for. `parse_any` uses the
 * same steps, while `skip_value` keeps a stack of its own. Errors get their line and column from a
 * `LineIndex` that is shared with the readers made by `reread`.
 */
#include <fmt/format.h>

#include <cassert>

#include "lines.hpp"
#include "syntax.hpp"

namespace quendal::json_reader {

using namespace syntax;

namespace {

// Arrays and objects may nest 127 deep; the 128th level is refused so that hostile input cannot exhaust
// the stack.
constexpr std::size_t kMaxDepth = 128;

}  // namespace

// The line index views the text without copying it, so the document must outlive this reader and
// those made from it.
Reader::Reader(std::string_view document) : doc_(document), lines_(std::make_shared<LineIndex>(document)) {}

Reader::Reader(std::string_view document, std::shared_ptr<LineIndex> lines, std::size_t offset,
               std::size_t depth, Mode mode)
    : doc_(document), lines_(std::move(lines)), index_(offset), depth_(depth), mode_(mode) {}

// Reads a captured value again from its place in the same document, so errors name the true line
// and column. The captured depth goes along, so the levels around the value still count towards
// the nesting limit.
Reader Reader::reread(const RawValue& value) const {
  return Reader(doc_, lines_, value.offset, value.depth, Mode::Held);
}

Position Reader::position_of(Mark mark) const {
  return lines_->position_of(mark.offset);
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

// Worded like the other errors but with its own kind, so that a caller can tell a text that was
// cut off from one that is malformed.
Error Reader::eof(std::string_view message) const {
  const Position p = position();
  return Error(fmt::format("{} at line {} column {}", message, p.line, p.column), ErrorKind::UnexpectedEof);
}

// Looks at a byte without moving on; repeated calls give the same byte. The cast keeps bytes from
// 0x80 up from turning negative.
int Reader::peek() {
  if (index_ >= doc_.size())
    return kEnd;
  lookahead_ = true;
  return static_cast<unsigned char>(doc_[index_]);
}

// Must follow a `peek` that returned a byte, not `kEnd`; `next` does both steps at once.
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

// The byte returned has been looked at but not taken, so a caller can `eat` it straight away
// unless it is `kEnd`.
int Reader::skip_white_space() {
  while (true) {
    const int c = peek();
    if (c == kEnd || !is_white_space(c))
      return c;
    eat();
  }
}

// Takes the colon that `next_key` left behind, and does nothing when none is pending. One public
// method can therefore call another, or follow `peek_kind`, without taking a colon twice.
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
  // With 126 brackets open the next one makes 127 and passes; with 127 open the next would make
  // 128 and is refused.
  if (depth_ + 1 >= kMaxDepth)
    return fail(syntax(kRecursionLimit));
  ++depth_;
  eat();
  // The flag says that nothing has been read inside this bracket yet, so the first key or element
  // is not expected to follow a comma.
  frames_.push_back({bracket, true});
  return {};
}

// The closing bracket must have just been looked at, as it is the byte that `eat` takes.
void Reader::leave() {
  eat();
  frames_.pop_back();
  --depth_;
}

Result<void> Reader::begin(char bracket, std::string_view expected) {
  QTRY(before_value());
  const int c = skip_white_space();
  if (c == kEnd)
    return fail(eof(kEofValue));
  if (c != bracket)
    return fail(peek_invalid_type(expected));
  return enter(bracket);
}

// Reads one whole value, into `out` when it is given.
Result<void> Reader::parse_any(nlohmann::json* out) {
  // Without `out` the value goes through the same checks, but no JSON tree is built. Nested values
  // recurse, which `enter` bounds through the depth limit.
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
    // Arrays and objects take the same key and element steps as the pull interface.
    case '[': {
      QTRY(enter('['));
      if (out)
        *out = nlohmann::json::array();
      while (QTRY(next_element())) {
        nlohmann::json element;
        QTRY(parse_any(out ? &element : nullptr));
        if (out)
          out->push_back(std::move(element));
      }
      return {};
    }
    case '{': {
      QTRY(enter('{'));
      if (out)
        *out = nlohmann::json::object();
      while (std::optional<std::string> key = QTRY(next_key())) {
        QTRY(before_value());
        // A key that occurs twice ends up with its last value, as the assignment replaces the
        // earlier one.
        nlohmann::json value;
        QTRY(parse_any(out ? &value : nullptr));
        if (out)
          (*out)[*key] = std::move(value);
      }
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) {
        // `c` still holds the first byte after `eat`. For `-5` the sign is taken and
        // `parse_number(true)` starts at the `5`; for `5` nothing is taken beforehand.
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
  // A scalar is read to its end so that the message can describe it, and if it is malformed its
  // own error is returned instead. An array or object is only named, and its contents stay unread.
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

// For callers that chose by `peek_kind` and found a kind they cannot use: it makes the same error
// as the typed reads.
Error Reader::invalid_type(std::string_view expected) {
  if (auto r = before_value(); !r)
    return std::move(r).error();
  if (skip_white_space() == kEnd)
    return eof(kEofValue);
  return peek_invalid_type(expected);
}

// Decides by the first byte alone and takes no part of the value, only the colon and white space
// before it. `nope` is thus reported as `Null`, and its fault shows when it is read.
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

// On false the value is still whole and ready for another read. The end of the text also gives
// false, which leaves that error to the read that follows.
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
  // With a `max` of 255, 200 is returned, while 256 and a `Signed` number are invalid values: the
  // right type but out of range. A `Float` is an invalid type.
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
  // The limit of 0xFF above means that the cast loses nothing.
  return static_cast<std::uint8_t>(value);
}

Result<nlohmann::json> Reader::read_value() {
  QTRY(before_value());
  nlohmann::json value;
  QTRY(parse_any(&value));
  return value;
}

// The checks of `skip_value` on the scalar whose first byte `c` has just been looked at.
Result<void> Reader::ignore_scalar(int c) {
  switch (c) {
    case 'n':
      eat();
      return parse_ident("ull");
    case 't':
      eat();
      return parse_ident("rue");
    case 'f':
      eat();
      return parse_ident("alse");
    case '"':
      eat();
      return ignore_string_body();
    default:
      if (c == '-') {
        eat();
      } else if (!is_digit(c)) {
        return fail(syntax(kExpectedValue));
      }
      // The sign, if there was one, has been taken; the first digit has not, just as
      // `parse_number` expects it.
      return ignore_number();
  }
}

// Iterative over a stack of the open arrays and objects, so that nesting of any depth costs no stack.
Result<void> Reader::skip_value() {
  QTRY(before_value());
  // A member, so that its memory serves later calls; it is cleared first because a skip that
  // failed leaves its frames behind.
  std::vector<SkipFrame>& open = skipped_;
  open.clear();
  while (true) {
    // A value is due at the start (the stack empty), as an element and after a key's colon.
    if (open.empty() || open.back().expect == Expect::Value) {
      const int c = skip_white_space();
      if (c == kEnd)
        return fail(eof(kEofValue));
      if (c == '[' || c == '{') {
        eat();
        // `enter` is not used, so `depth_` and `frames_` stay as they were and the nesting limit
        // does not apply here.
        open.push_back({c == '[' ? ']' : '}', Expect::FirstOrClose});
      } else {
        QTRY(ignore_scalar(c));
        if (open.empty())
          return {};
        open.back().expect = Expect::CommaOrClose;
      }
    }

    // Taken after the push above, which may have moved the frames. For `[1,{}]` the outer frame
    // goes from `FirstOrClose` to `Value` at the `1`, to `CommaOrClose` once it is read and to
    // `Value` after the comma; the `}` pops the inner frame and sets the outer one back to
    // `CommaOrClose`, and the `]` empties the stack.
    SkipFrame& top = open.back();
    const bool array = top.close == ']';
    const int c = skip_white_space();
    switch (top.expect) {
      case Expect::FirstOrClose:
      case Expect::CommaOrClose:
        if (c == kEnd)
          return fail(eof(array ? kEofList : kEofObject));
        if (c == top.close) {
          eat();
          // This ends the life of `top`, so the enclosing frame is reached through `open.back()`.
          open.pop_back();
          if (open.empty())
            return {};
          open.back().expect = Expect::CommaOrClose;
          break;
        }
        // After an opening bracket the byte is left in place, since it starts the first element or
        // key; only a comma is taken.
        if (top.expect == Expect::CommaOrClose) {
          if (c != ',')
            return fail(syntax(array ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
          eat();
        }
        // A closing bracket after a comma is then a missing element or key, not a trailing comma.
        top.expect = array ? Expect::Value : Expect::Key;
        break;
      case Expect::Key:
        if (c == kEnd)
          return fail(eof(kEofObject));
        if (c != '"')
          return fail(syntax(kKeyMustBeAString));
        eat();
        QTRY(ignore_string_body());
        top.expect = Expect::Colon;
        break;
      case Expect::Colon:
        if (c == kEnd)
          return fail(eof(kEofObject));
        if (c != ':')
          return fail(syntax(kExpectedColon));
        eat();
        top.expect = Expect::Value;
        break;
      case Expect::Value:
        break;  // taken above
    }
  }
}

// Checks a value in full now and keeps just its offset, size and depth for `reread`. The offset is
// noted after the white space, so ` [1, 2]` gives a size of 6.
Result<RawValue> Reader::capture_value() {
  QTRY(before_value());
  skip_white_space();
  RawValue raw{index_, 0, depth_};
  QTRY(parse_any(nullptr));
  raw.size = index_ - raw.offset;
  return raw;
}

Result<void> Reader::begin_object(std::string_view expected) {
  return begin('{', expected);
}

// Gives the next key, or `nullopt` once the closing brace has been taken and the object left.
// Anything opened inside the object must have been read to its end first, so that this object is
// the innermost frame.
Result<std::optional<std::string>> Reader::next_key() {
  assert(!frames_.empty() && frames_.back().bracket == '{' && !colon_pending_);
  Frame& frame = frames_.back();
  int p = skip_white_space();
  if (p == kEnd)
    return fail(eof(kEofObject));
  if (p == '}') {
    leave();
    return std::nullopt;
  }
  if (frame.first) {
    frame.first = false;
  } else {
    if (p != ',')
      return fail(syntax(kExpectedObjectCommaOrEnd));
    eat();
    // After a comma a key is due, so a `}` here, as in `{"a":1,}`, is reported as a trailing comma
    // and not as the end.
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
  // A missing colon is thus reported by the read of the value, not here.
  colon_pending_ = true;
  return key;
}

Result<void> Reader::begin_array(std::string_view expected) {
  return begin('[', expected);
}

// True means that an element is due and its first byte has not been taken; the caller must read or
// skip it before asking again. False means that the closing bracket has been taken and the array
// left.
Result<bool> Reader::next_element() {
  assert(!frames_.empty() && frames_.back().bracket == '[');
  Frame& frame = frames_.back();
  const int p = skip_white_space();
  if (p == kEnd)
    return fail(eof(kEofList));
  if (p == ']') {
    leave();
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

// Closes an array of which the caller has read the `taken` elements it wanted; any further element
// is an error.
Result<void> Reader::end_record_array(std::size_t taken) {
  assert(!frames_.empty() && frames_.back().bracket == '[');
  if (mode_ == Mode::Held) {
    // Extra elements are skipped to the end so that the message can give the true length: with 2
    // taken and 3 more, it reports 5 where 2 were expected. A malformed extra element gives its
    // own error first.
    std::size_t extra = 0;
    while (QTRY(next_element())) {
      QTRY(skip_value());
      ++extra;
    }
    if (extra > 0)
      return fail(error(invalid_length_message(taken + extra, elements_in_sequence(taken))));
    return {};
  }
  // In the other mode the surplus is not counted: the first byte that does not close the array
  // ends the reading.
  const int p = skip_white_space();
  if (p == kEnd)
    return fail(eof(kEofList));
  if (p == ']') {
    leave();
    return {};
  }
  if (p == ',') {
    eat();
    if (const int q = skip_white_space(); q == ']')
      return fail(syntax(kTrailingComma));
  }
  return fail(syntax(kTrailingCharacters));
}

// Nothing but white space may follow the value. The value reads do not check this themselves, so a
// caller that wants the whole document checked must end with this call.
Result<void> Reader::finish() {
  if (skip_white_space() != kEnd)
    return fail(syntax(kTrailingCharacters));
  return {};
}

}  // namespace quendal::json_reader
