// The debug form of texts in messages: quoted, with backslash escapes for quotes, backslashes and
// characters that do not print.
#pragma once

#include <string>
#include <string_view>

namespace quendal::debug_text {

// `text` in double quotes: "\"", "\\", "\t", "\r", "\n" and "\0" escaped, other characters that do not
// print (controls, format characters, combining marks) as "\u{hex}"; bytes that are not UTF-8 as "\x{hex}".
std::string quote(std::string_view text);

// The one character at the start of `text` in single quotes, escaped as by `quote` but with "\'" in place of
// "\""; `text` must start with a whole character.
std::string quote_char(std::string_view text);

// The length in bytes of the UTF-8 character that starts with `lead`: 1 to 4, or 0 for a byte that starts
// none.
std::size_t utf8_length(unsigned char lead);

}  // namespace quendal::debug_text
