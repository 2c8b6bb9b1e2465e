/*
 * Pins the text of progress lines: a bar state goes through a style into `render_line`, with a
 * column limit and a colour switch, and the result is compared byte for byte. The first tests
 * share the task style and the states of `download_at`, later ones build a `ProgressStyle` from
 * their own template, and the last follows a `ProgressBar` to its end without rendering.
 */
#include <gtest/gtest.h>

#include <quendal/common/output_task.hpp>
#include <quendal/common/progress.hpp>

namespace quendal::progress {
namespace {

using namespace std::chrono_literals;

// With a length of 100 the position equals the percentage, and the fixed 3 s give the `[00:00:03]`
// of the expected lines.
BarState download_at(std::uint64_t position, std::string message = "Downloading toolchain") {
  return BarState{position, 100, "Download toolchain", std::move(message), 3s};
}

// The bar has six cells, and a started cell counts as filled: 17 of 100 is 1.02 cells and shows
// `##----`. Past the end the bar stays full while the number goes on, so 250 prints `250%`.
TEST(ProgressRender, TaskBarLineInPlainText) {
  const ProgressStyle running = output::make_progress_style("cyan", "blue");
  struct Case {
    std::uint64_t position;
    const char* expected;
  };
  const Case cases[] = {
      {42, "[00:00:03] ###---  42% [Download toolchain] Downloading toolchain"},
      {0, "[00:00:03] ------   0% [Download toolchain] Downloading toolchain"},
      {1, "[00:00:03] #-----   1% [Download toolchain] Downloading toolchain"},
      {17, "[00:00:03] ##----  17% [Download toolchain] Downloading toolchain"},
      {99, "[00:00:03] ######  99% [Download toolchain] Downloading toolchain"},
      {100, "[00:00:03] ###### 100% [Download toolchain] Downloading toolchain"},
      {250, "[00:00:03] ###### 250% [Download toolchain] Downloading toolchain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_line(running, download_at(c.position), 200, style::Colors::Off), c.expected)
        << c.position;
}

TEST(ProgressRender, BarPartsTakeTheirColours) {
  EXPECT_EQ(
      render_line(output::make_progress_style("cyan", "blue"), download_at(42), 200, style::Colors::On),
      "[00:00:03] \x1b[36m###\x1b[0m\x1b[34m---\x1b[0m  42% [Download toolchain] Downloading toolchain");
  // A bar part without cells brings no escape sequence, so a full bar has no second colour.
  EXPECT_EQ(render_line(output::make_progress_style("green", "green"), download_at(100, "Done"), 200,
                        style::Colors::On),
            "[00:00:03] \x1b[32m######\x1b[0m 100% [Download toolchain] Done");
  EXPECT_EQ(
      render_line(output::make_progress_style("red", "red"), download_at(0, ""), 200, style::Colors::On),
      "[00:00:03] \x1b[31m------\x1b[0m   0% [Download toolchain] ");
}

TEST(ProgressRender, WideMessageTakesWhatTheLineLeaves) {
  const ProgressStyle running = output::make_progress_style("cyan", "blue");
  // The fixed part "[00:00:03] ###---  42% [Download toolchain] " is 44 columns.
  EXPECT_EQ(render_line(running, download_at(42), 50, style::Colors::Off),
            "[00:00:03] ###---  42% [Download toolchain] Downlo");
  // Width counts characters, not bytes: the four columns left hold `ünïc`, which is six bytes.
  EXPECT_EQ(render_line(running, download_at(42, "ünïcödé"), 48, style::Colors::Off),
            "[00:00:03] ###---  42% [Download toolchain] ünïc");
  EXPECT_EQ(render_line(running, download_at(42), 20, style::Colors::Off), "[00:00:03] ###---  4");
  // Escape sequences take no columns: 11 go to the time and its space, four to bar cells, and the
  // colour is still reset after the cut.
  EXPECT_EQ(render_line(running, download_at(42), 15, style::Colors::On),
            "[00:00:03] \x1b[36m###\x1b[0m\x1b[34m-\x1b[0m");
}

// The literals are split after a hex escape because `b` and `c` are hex digits and would be read
// as part of it.
TEST(ProgressRender, IllFormedTextTakesOneColumnPerSequence) {
  const ProgressStyle running = output::make_progress_style("cyan", "blue");
  // Two columns are left for the message; a terminal shows each ill-formed sequence as one
  // replacement character, and such a sequence is never split.
  const std::pair<std::string, std::string> cases[] = {
      {"a\x80"
       "bc",
       "a\x80"},
      {"\xe2\x82"
       "bc",
       "\xe2\x82"
       "b"},
      {"\xff\xfe"
       "c",
       "\xff\xfe"},
  };
  for (const auto& [message, shown] : cases)
    EXPECT_EQ(render_line(running, download_at(42, message), 46, style::Colors::Off),
              "[00:00:03] ###---  42% [Download toolchain] " + shown);
}

TEST(ProgressRender, ElapsedTimeInHoursMinutesSeconds) {
  // Fractions are dropped, so 999 ms is still zero, and the hours may grow past two digits.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0s, "00:00:00"},  {999ms, "00:00:00"},       {59s, "00:00:59"},
      {61s, "00:01:01"}, {3600s + 62s, "01:01:02"}, {100h + 5min, "100:05:00"},
  };
  for (const auto& [elapsed, expected] : cases)
    EXPECT_EQ(format_elapsed_precise(elapsed), expected);
}

TEST(ProgressRender, TemplateFieldsAlignmentAndUnknownKeys) {
  // The odd spare column of `{len:^5}` goes to the right, and the unclosed last brace stays as
  // text.
  const ProgressStyle style("<{pos:<4}|{len:^5}|{msg:>3}|{nothing}|{bar:4.bold.on_blue}> {", "=>.");
  EXPECT_EQ(render_line(style, BarState{5, 10, "p", "m", 0s}, 80, style::Colors::Off),
            "<5   | 10  |  m||==>.> {");
  EXPECT_EQ(render_line(style, BarState{5, 10, "p", "m", 0s}, 80, style::Colors::On),
            "<5   | 10  |  m||\x1b[1m\x1b[44m==>\x1b[0m.> {");
}

TEST(ProgressRender, LeadingEdgeCharacters) {
  struct Case {
    const char* chars;
    std::uint64_t position;
    const char* expected;
  };
  // 40 of 100 over four cells is 1.6: one full cell, then the edge cell.
  const Case cases[] = {
      {"#-", 40, "##--"},    // no edge character: the edge is drawn filled
      {"=>-", 40, "=>--"},   // one edge character
      {"#ba-", 40, "#b--"},  // several, fullest first: 1.6 cells filled shows the fuller "b"
      {"#ba-", 30, "#a--"},  // 1.2 cells filled shows "a"
  };
  for (const Case& c : cases) {
    const ProgressStyle style("{bar:4}", c.chars);
    EXPECT_EQ(render_line(style, BarState{c.position, 100, "", "", 0s}, 80, style::Colors::Off), c.expected)
        << c.chars << " " << c.position;
  }
}

TEST(ProgressBar, StateChangesAndFinishWithoutAnArea) {
  ProgressBar bar(100);
  bar.set_prefix("Unpack toolchain");
  bar.set_message("Starting");
  bar.set_position(30);
  EXPECT_FALSE(bar.is_finished());
  EXPECT_EQ(bar.state().position, 30u);
  // Finishing moves the position from 30 to the length of 100 and keeps the prefix.
  bar.finish_with_message("Unpacked");
  EXPECT_TRUE(bar.is_finished());
  const BarState state = bar.state();
  EXPECT_EQ(state.position, 100u);
  EXPECT_EQ(state.message, "Unpacked");
  EXPECT_EQ(state.prefix, "Unpack toolchain");
}

}  // namespace
}  // namespace quendal::progress
