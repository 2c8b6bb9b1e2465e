#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <quendal/common/debug_text.hpp>
#include <quendal/common/utf8.hpp>

namespace quendal::debug_text {
namespace {

// Both ends belong to the range.
struct Range {
  char32_t first;
  char32_t last;
};

// Code points written escaped besides the ASCII controls and the noncharacters: C1 controls, separators
// other than the space, format characters, private use and the planes that hold nothing assigned.
constexpr Range kNonPrintable[] = {
    {0x007F, 0x009F},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},    {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},    {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0x40000, 0xDFFFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

// ASCII is settled first, so common text never reaches the table scan.
bool is_printable(char32_t c) {
  if (c < 0x20)
    return false;
  if (c < 0x7F)
    return true;
  // The last code points of every plane are noncharacters.
  if ((c & 0xFFFE) == 0xFFFE)
    return false;
  return std::none_of(std::begin(kNonPrintable), std::end(kNonPrintable),
                      [c](const Range& r) { return r.first <= c && c <= r.last; });
}

}  // namespace

// Appends to `out` and keeps what it already holds.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t offset = 0; offset < text.size();) {
    const utf8::Decoded d = utf8::decode(text, offset);
    // Each undecodable byte is written separately, so a stray 0xFF becomes \xff and no byte is
    // lost.
    if (!d.valid) {
      for (const char byte : text.substr(offset, d.length))
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(byte));
      offset += d.length;
      continue;
    }
    switch (d.code_point) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (is_printable(d.code_point))
          out.append(text.substr(offset, d.length));
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
    }
    offset += d.length;
  }
  out.push_back('"');
}

std::string quoted(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes may make it grow.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace quendal::debug_text
