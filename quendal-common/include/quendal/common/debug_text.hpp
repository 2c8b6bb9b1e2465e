// The quoted, escaped form in which texts appear inside debug renderings of values (log lines and
// diagnostic messages).
#pragma once

#include <string>
#include <string_view>

namespace quendal::debug_text {

// `text` in double quotes, with `\\`, `\"`, `\t`, `\r`, `\n` and `\0` escaped, every other
// non-printable character (controls, format characters, separators other than the space, private-use
// characters) as `\u{…}` with its code point in lower-case hexadecimal, and each byte that is not
// part of valid UTF-8 as `\x..`.
std::string quoted(std::string_view text);

// Appends `quoted(text)` to `out`.
void append_quoted(std::string& out, std::string_view text);

}  // namespace quendal::debug_text
