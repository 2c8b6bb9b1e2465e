/*
 * Checks when colours are used and which escape sequences they produce. The decision takes the
 * terminal state and the variables' values as arguments, so the cases need not touch the real
 * environment.
 */
#include <gtest/gtest.h>

#include <quendal/common/style.hpp>

namespace quendal::style {
namespace {

TEST(Style, ColourDecision) {
  struct Case {
    bool terminal;
    const char* term;
    const char* clicolor;
    const char* clicolor_force;
    Colors expected;
  };
  // A `clicolor_force` other than "0", even an empty one, gives colours without a terminal and
  // outranks a `clicolor` of "0"; "0" counts as not forced. Otherwise colours need a terminal, a
  // `term` that is set and not "dumb", and a `clicolor` other than "0".
  const Case cases[] = {
      {true, "xterm", nullptr, nullptr, Colors::On},   {true, "dumb", nullptr, nullptr, Colors::Off},
      {true, nullptr, nullptr, nullptr, Colors::Off},  {true, "xterm", "0", nullptr, Colors::Off},
      {true, "xterm", "1", nullptr, Colors::On},       {true, "xterm", "", nullptr, Colors::On},
      {false, "xterm", nullptr, nullptr, Colors::Off}, {false, "xterm", nullptr, "1", Colors::On},
      {false, nullptr, "0", "1", Colors::On},          {false, nullptr, nullptr, "", Colors::On},
      {false, "xterm", nullptr, "0", Colors::Off},     {true, "xterm", "0", "0", Colors::Off},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_colors(c.terminal, c.term, c.clicolor, c.clicolor_force), c.expected)
        << c.terminal << " " << (c.term ? c.term : "-") << " " << (c.clicolor ? c.clicolor : "-") << " "
        << (c.clicolor_force ? c.clicolor_force : "-");
  }
}

TEST(Style, SequencesOnlyWhenColoursAreOn) {
  EXPECT_EQ(paint("Warning", Color::Yellow, Colors::On), "\x1b[33mWarning\x1b[0m");
  EXPECT_EQ(paint("ok", Color::Green, Colors::On), "\x1b[32mok\x1b[0m");
  EXPECT_EQ(bold("name", Colors::On), "\x1b[1mname\x1b[0m");
  // With colours off the text comes back unchanged, without even a reset sequence.
  EXPECT_EQ(paint("Warning", Color::Yellow, Colors::Off), "Warning");
  EXPECT_EQ(paint("ok", Color::Green, Colors::Off), "ok");
  EXPECT_EQ(bold("name", Colors::Off), "name");
}

}  // namespace
}  // namespace quendal::style
