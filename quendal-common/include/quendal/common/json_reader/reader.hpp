// A strict pull reader of UTF-8 JSON text for our typed records: every error names what was wrong and ends
// in " at line {L} column {C}"; no byte-order mark, no comments, only space, tab, CR and LF as white space.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::json_reader {

// A place in the document: the 1-based line and the bytes of that line read so far. A byte that the reader
// only looked at (to see where a number or the white space ends) counts as read.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

// A place kept for a message given later (e.g. the end of a key that turns out to be repeated).
struct Mark {
  std::size_t offset = 0;
};

// The kind of the next value, known from its first byte.
enum class Kind { Null, Bool, Number, String, Array, Object };

// Where the reader takes its values from. A record given as an array with extra elements fails with
// "trailing characters" when read straight from the document, and with "invalid length N, expected K
// elements in sequence" when read again from values held while its tag was looked for.
enum class Mode { Direct, Held };

// A whole, valid value of the document, held to be read later with `Reader::reread`.
struct RawValue {
  std::size_t offset = 0;  // of its first byte
  std::size_t size = 0;
  std::size_t depth = 0;  // nesting of arrays and objects around it
};

// Where the lines of a document begin; the reader's own.
class LineIndex;

// Reads one document by pulling values, keys and elements in order. After an error the reader is spent:
// the caller returns the error.
class Reader {
 public:
  // A reader at the start of `document`, which must outlive it and every reader made from it.
  explicit Reader(std::string_view document);

  // A reader of `value` (held from this document) in `Mode::Held`; its messages name places in the document.
  Reader reread(const RawValue& value) const;

  Mode mode() const { return mode_; }

  Position position() const;
  Mark mark() const;
  Position position_of(Mark mark) const;
  // `message` followed by " at line {} column {}" of the current place or of `mark`.
  Error error(std::string_view message) const;
  Error error_at(Mark mark, std::string_view message) const;

  // The kind of the next value; fails at the end of the text or at a byte that starts no value.
  Result<Kind> peek_kind();

  // The next value as the type named; any other value fails with "invalid type: ..., expected {expected}".
  Result<std::string> read_string(std::string_view expected = "a string");
  // An integer from 0 to `max`; one outside fails with "invalid value: integer `N`, expected {expected}".
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  // `read_unsigned` of an 8-bit integer, expecting "u8".
  Result<std::uint8_t> read_u8();
  // Reads a null and gives true when the next value is null; otherwise reads nothing and gives false.
  Result<bool> take_null();
  // Any value as a JSON value; an object keeps the last value of a repeated key.
  Result<nlohmann::json> read_value();
  // Passes over the next value, checking its syntax but neither the text of its strings (UTF-8, surrogate
  // pairs) nor the range of its numbers.
  Result<void> skip_value();
  // Checks the next value whole and holds it for `reread`.
  Result<RawValue> capture_value();

  // Opens the next value as an object; any other value fails as an invalid type.
  Result<void> begin_object(std::string_view expected);
  // The next key of the open object, or nullopt after its closing brace. The key's value is read next.
  Result<std::optional<std::string>> next_key();

  // Opens the next value as an array; any other value fails as an invalid type.
  Result<void> begin_array(std::string_view expected);
  // True when the open array has another element (read next), false after its closing bracket.
  Result<bool> next_element();
  // Closes the open array of a record after its `taken` fields, by the rule of `mode()` for extra elements.
  Result<void> end_record_array(std::size_t taken);

  // Checks that only white space follows the document's value.
  Result<void> finish();

  // Reads the next value's first token (a scalar whole, the bracket of an array or object) and gives the
  // "invalid type" error for it; a syntax error in that token is given instead.
  Error invalid_type(std::string_view expected);

 private:
  struct Frame {
    char bracket;
    bool first;
  };
  // What an array or object that `skip_value` passes over takes next.
  enum class Expect : std::uint8_t {
    FirstOrClose,  // just opened: its first element or key, or its closing bracket
    CommaOrClose,  // after an element or a key's value
    Key,           // after a comma in an object
    Colon,         // after a key
    Value,         // an element, or a key's value
  };
  struct SkipFrame {
    char close;  // ']' or '}'
    Expect expect;
  };
  struct Number;

  Reader(std::string_view document, std::shared_ptr<LineIndex> lines, std::size_t offset, std::size_t depth,
         Mode mode);

  std::size_t consumed() const { return index_ + (lookahead_ ? 1 : 0); }
  // The byte readers give the byte (0 to 255), or -1 at the end of the text.
  int peek();
  void eat();
  int next();
  int skip_white_space();
  Error syntax(std::string_view message) const;
  Error eof(std::string_view message) const;

  Result<void> before_value();
  // Steps into the array or object whose bracket has just been looked at, within the nesting limit.
  Result<void> enter(char bracket);
  // Steps past the closing bracket of the innermost open array or object.
  void leave();
  // Opens the next value as the array or object of `bracket`; any other value fails as an invalid type.
  Result<void> begin(char bracket, std::string_view expected);
  Result<void> parse_ident(std::string_view rest);
  Result<Number> parse_number(bool negative);
  Result<std::string> parse_string_body();
  Result<void> parse_escape(std::string& out);
  Result<std::uint16_t> parse_hex4();
  Result<void> parse_any(nlohmann::json* out);
  Result<void> ignore_string_body();
  Result<void> ignore_number();
  Result<void> ignore_scalar(int c);
  Error peek_invalid_type(std::string_view expected);

  std::string_view doc_;
  // Where the document's lines begin, shared with the readers made from this one: messages are made and
  // dropped often (a body tried in two shapes), so their places must not cost a scan of the text.
  std::shared_ptr<LineIndex> lines_;
  std::size_t index_ = 0;   // bytes taken
  bool lookahead_ = false;  // the byte at `index_` has been looked at
  std::vector<Frame> frames_;
  // The open arrays and objects of `skip_value`, kept between its calls so that passing over many small
  // values allocates once.
  std::vector<SkipFrame> skipped_;
  bool colon_pending_ = false;
  std::size_t depth_ = 0;
  Mode mode_ = Mode::Direct;
};

}  // namespace quendal::json_reader
