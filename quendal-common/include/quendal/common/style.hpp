// Terminal styling: whether colours are on for standard output and error, and SGR-wrapped texts.
#pragma once

#include <string>
#include <string_view>

namespace quendal::style {

enum class Colors { Off, On };

// The eight basic foreground colours as their SGR codes (never the bright variants).
enum class Color { Black = 30, Red, Green, Yellow, Blue, Magenta, Cyan, White };

// Colours for standard output / standard error, decided once per process on first use.
Colors stdout_colors();
Colors stderr_colors();

// The rule behind the two above: on when the stream is a terminal, `term` is set and not "dumb", and
// `clicolor` is not "0"; or when `clicolor_force` is set and not "0". Null pointers are unset variables.
Colors decide_colors(bool stream_is_terminal, const char* term, const char* clicolor,
                     const char* clicolor_force);

// `text` in `color` followed by the reset sequence when `colors` is on; `text` unchanged otherwise.
std::string paint(std::string_view text, Color color, Colors colors);

// `text` in bold followed by the reset sequence when `colors` is on; `text` unchanged otherwise.
std::string bold(std::string_view text, Colors colors);

}  // namespace quendal::style
