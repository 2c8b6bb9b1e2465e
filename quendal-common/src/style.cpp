/*
 * Decides for each standard stream whether it gets colours, from a terminal check and three
 * environment variables, and wraps text in ANSI escapes. The painting functions keep no state: the
 * caller passes in the decision.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <quendal/common/platform/terminal.hpp>
#include <quendal/common/style.hpp>
#include <string_view>

namespace quendal::style {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

Colors decide_for(platform::StdStream stream) {
  return decide_colors(platform::is_terminal(stream), std::getenv("TERM"), std::getenv("CLICOLOR"),
                       std::getenv("CLICOLOR_FORCE"));
}

}  // namespace

Colors decide_colors(bool stream_is_terminal, const char* term, const char* clicolor,
                     const char* clicolor_force) {
  // This wins even over a redirected stream or CLICOLOR=0; an empty value also counts as forcing.
  if (clicolor_force != nullptr && std::string_view(clicolor_force) != "0")
    return Colors::On;
  const bool color_terminal = stream_is_terminal && term != nullptr && std::string_view(term) != "dumb";
  const bool allowed = clicolor == nullptr || std::string_view(clicolor) != "0";
  return color_terminal && allowed ? Colors::On : Colors::Off;
}

Colors stdout_colors() {
  // Decided at the first call and kept, so later changes to the environment have no effect.
  static const Colors colors = decide_for(platform::StdStream::Out);
  return colors;
}

Colors stderr_colors() {
  static const Colors colors = decide_for(platform::StdStream::Err);
  return colors;
}

std::string paint(std::string_view text, Color color, Colors colors) {
  if (colors == Colors::Off)
    return std::string(text);
  // The reset ends every attribute, so in bold(paint("a") + "b") the "b" comes out plain.
  return fmt::format("\x1b[{}m{}{}", static_cast<int>(color), text, kReset);
}

std::string bold(std::string_view text, Colors colors) {
  if (colors == Colors::Off)
    return std::string(text);
  return fmt::format("\x1b[1m{}{}", text, kReset);
}

}  // namespace quendal::style
