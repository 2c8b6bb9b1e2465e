// The project's JSON text writer: records member by member in declared order, dynamic values in their own
// key order, compact or pretty; with the string escapes and number forms that the strict reader's
// messages use, and the message of a nlohmann exception without its prefix.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::json_text {

// Compact has no white space at all. Pretty puts each member and element on its own line, indented by
// two blanks per level, with ": " after a key; an empty object or array stays "{}" or "[]".
enum class Style { Compact, Pretty };

// Appends `text` as a JSON string: `"` and `\` escaped, "\b", "\f", "\n", "\r", "\t" for those controls,
// "\u00xx" (lower-case hex) for the other bytes below 0x20; every other byte as it is, unchecked.
void append_string(std::string& out, std::string_view text);

// The shortest text that reads back as `value` (finite): "1.5", "100.0", "1e20", "1.5e-7", "0.0001", "-0.0".
std::string format_float(double value);

// Writes one JSON document into a string. Inside an array every value is an element, inside an object a
// value follows its `key`; separators and pretty line breaks come by themselves. Keys and texts must be
// valid UTF-8: one that is not fails with "invalid UTF-8 byte at index {i}: 0x{XX}" or "incomplete UTF-8
// string; last byte: 0x{XX}", and the string then holds what was written before it.
class Writer {
 public:
  Writer(std::string& out, Style style) : out_(out), pretty_(style == Style::Pretty) {}

  void begin_object() { open('{', Frame::Object); }
  void end_object() { close('}'); }
  void begin_array() { open('[', Frame::Array); }
  void end_array() { close(']'); }

  // The key of the next member of the open object.
  Result<void> key(std::string_view key);

  Result<void> string(std::string_view text);
  void null();
  void boolean(bool value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  // A finite float in the `format_float` form; a non-finite one as null.
  void number(double value);
  // A dynamic value: objects in the value's key order (byte order for nlohmann::json). Binary and
  // discarded values cannot be written.
  Result<void> value(const nlohmann::json& value);

 private:
  enum class Frame { Object, Array };
  struct Level {
    Frame frame;
    bool has_items = false;
  };

  void open(char bracket, Frame frame);
  void close(char bracket);
  // Before a value: inside an array, the separator and line break of a new element.
  void begin_value();
  void next_item();
  void newline_and_indent();

  std::string& out_;
  bool pretty_;
  std::vector<Level> levels_;
};

// Appends `value` as one JSON document of `style` to `out` (what `Writer::value` writes).
Result<void> append_value(std::string& out, const nlohmann::json& value, Style style);

}  // namespace quendal::json_text
