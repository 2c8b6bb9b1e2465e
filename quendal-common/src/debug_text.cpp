#include <fmt/format.h>

#include <quendal/common/debug_text.hpp>

namespace quendal::debug_text {
namespace {

struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;  // 0: not a UTF-8 character
};

Decoded decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = utf8_length(lead);
  if (length == 0 || length > text.size())
    return {};
  if (length == 1)
    return {lead, 1};
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80)
      return {};
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return {};
  return {code, length};
}

// Characters shown as "\u{...}": controls, the common invisible format characters and the combining
// diacritical marks, which would otherwise attach to the quote before them.
bool shown_as_code(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF;
}

void append_escaped(std::string& out, std::string_view text, std::size_t length, char32_t c, char quote) {
  switch (c) {
    case U'\0':
      out += "\\0";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (shown_as_code(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    out.append(text.substr(0, length));
  }
}

}  // namespace

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (d.length == 0) {
      out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    append_escaped(out, text, d.length, d.code, '"');
    text.remove_prefix(d.length);
  }
  out += '"';
  return out;
}

std::string quote_char(std::string_view text) {
  std::string out = "'";
  if (!text.empty()) {
    const Decoded d = decode(text);
    if (d.length == 0)
      out += fmt::format("\\x{{{:x}}}", static_cast<unsigned char>(text[0]));
    else
      append_escaped(out, text, d.length, d.code, '\'');
  }
  out += '\'';
  return out;
}

}  // namespace quendal::debug_text
