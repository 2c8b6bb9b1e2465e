/*
 * Checks the percentage arithmetic and then follows tasks from start through progress reports to
 * their end. In JSON mode the reports are lines captured from standard output; in text mode they
 * change a progress bar, read from its state or from what a terminal receives. A task ends either
 * through finish_task or by its handle going out of scope, which counts as abandoning it, so the
 * scopes in these tests matter. The terminal test runs the tasks in a forked child on a
 * pseudo-terminal, and the parent rebuilds the screen from the bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <quendal/common/output_task.hpp>
#include <quendal/testing/child_process.hpp>
#include <quendal/testing/files.hpp>
#include <sstream>
#include <vector>

namespace quendal::output {
namespace {

using nlohmann::json;
using testing::capture_stdout;
using testing::lines_of;

TEST(WholePercent, DropsTheFractionAndClampsToThirtyTwoBitsNotToAHundred) {
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    std::uint32_t percent;
  };
  // The clamp lies at 4294967295: 42949672 of 1 is 4294967200 percent and fits, one more would
  // not. The largest inputs rule out multiplying by 100 in 64 bits, which would overflow. The row
  // kMax64 / 2 expects 50 although the exact quotient is a hair below it, which is what division
  // in floating point gives.
  const Case cases[] = {
      {0, 0, 0},  // not a number
      {0, 3, 0},
      {1, 3, 33},
      {2, 3, 66},
      {3, 3, 100},
      {99, 100, 99},
      {199, 200, 99},
      {250, 100, 250},            // more than the total
      {1, 0, kMax32},             // infinite
      {42949672, 1, 4294967200},  // just below the clamp
      {kMax64, 1, kMax32},
      {kMax64, kMax64, 100},
      {kMax64 / 2, kMax64, 50},
      {1, kMax64, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(output::whole_percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(Task, JsonModeSendsBeginProgressAndEndWithTheSameTask) {
  const Output output = new_json_output(Overhead::Keep);
  // Identifiers are new for each task, so the expected lines can be put together only after the
  // run. It is copied out because the handle lives just inside the lambda.
  std::string id;
  const std::string written = capture_stdout([&] {
    TaskHandle task = start_task_with_data(output, "install_toolchain", "Install toolchain",
                                           json{{"install_path", "/opt/tvx/a"}})
                          .value();
    id = task.task_record.id;
    EXPECT_TRUE(set_task_percent(task, 10));
    // An empty text counts as given and is sent as "", unlike set_task_percent, which leaves the
    // description out.
    EXPECT_TRUE(set_task_progress(task, 50, ""));
    EXPECT_TRUE(set_task_progress(task, 90, "Registering"));
    EXPECT_TRUE(finish_task(task, "Toolchain installed at /opt/tvx/a"));
  });
  const std::string task_text = R"({"id":")" + id +
                                R"(","description":"Install toolchain","name":"install_toolchain",)"
                                R"("data":{"install_path":"/opt/tvx/a"}})";
  const std::vector<std::string> expected = {
      R"({"type":"task_begin","data":{"task":)" + task_text + "}}",
      R"({"type":"task_progress","data":{"task":)" + task_text + R"(,"progress":{"progressPercentage":10}}})",
      R"({"type":"task_progress","data":{"task":)" + task_text +
          R"(,"progress":{"progressPercentage":50,"description":""}}})",
      R"({"type":"task_progress","data":{"task":)" + task_text +
          R"(,"progress":{"progressPercentage":90,"description":"Registering"}}})",
      R"({"type":"task_end","data":{"task":)" + task_text +
          R"(,"message":"Toolchain installed at /opt/tvx/a","result":"success","error":null}})",
  };
  // Comparing the whole list also shows that destroying the handle of a finished task adds no
  // further line.
  EXPECT_EQ(lines_of(written), expected);
}

TEST(Task, JsonModeEmptyClosingTextIsNullAndAnAbandonedTaskSendsNoEnd) {
  const Output output = new_json_output(Overhead::Keep);
  const std::string written = capture_stdout([&] {
    TaskHandle finished = start_task(output, "remove_toolchain", "Remove toolchain").value();
    EXPECT_TRUE(finish_task(finished, ""));
    // This handle is destroyed at the end of the lambda, while output is still being captured, so
    // an end message sent on destruction would show up as a fifth line.
    TaskHandle abandoned = start_task(output, "download_toolchain", "Download toolchain").value();
    EXPECT_TRUE(set_task_percent(abandoned, 3));
    print_task_line(abandoned, "not in JSON mode");
  });
  const std::vector<std::string> lines = lines_of(written);
  // Fatal, because the checks below index into the lines: begin and end of the first task, then
  // begin and progress of the second. The line from print_task_line is not among them.
  ASSERT_EQ(lines.size(), 4u);
  const json end = json::parse(lines[1]);
  EXPECT_EQ(end["type"], "task_end");
  // An empty closing text becomes null, whereas an empty progress text stays "".
  EXPECT_TRUE(end["data"]["message"].is_null());
  EXPECT_TRUE(end["data"]["task"]["data"].is_null());
  EXPECT_EQ(json::parse(lines[2])["type"], "task_begin");
  EXPECT_EQ(json::parse(lines[3])["type"], "task_progress");
  EXPECT_NE(json::parse(lines[0])["data"]["task"]["id"], json::parse(lines[2])["data"]["task"]["id"]);
}

TEST(Task, SkipOverheadSendsNothingForTasks) {
  const Output output = new_json_pretty_output(Overhead::Skip);
  EXPECT_EQ(capture_stdout([&] {
              // The calls still report success when the mode drops their messages, so callers need
              // not know which mode is active.
              TaskHandle task = start_task(output, "download_toolchain", "Download toolchain").value();
              EXPECT_TRUE(set_task_progress(task, 3, "Downloading toolchain"));
              EXPECT_TRUE(finish_task(task, "Downloaded"));
            }),
            "");
}

TEST(Task, TextModeBarFollowsTheReports) {
  const Output output = new_output({});
  TaskHandle task = start_task(output, "download_toolchain", "Download toolchain").value();
  EXPECT_EQ(task.progress_bar.state().message, "Starting");
  EXPECT_EQ(task.progress_bar.state().prefix, "Download toolchain");
  // A report with a percentage alone moves the bar and leaves its text, here still "Starting" from
  // the start of the task.
  EXPECT_TRUE(set_task_percent(task, 30));
  EXPECT_EQ(task.progress_bar.state().position, 30u);
  EXPECT_EQ(task.progress_bar.state().message, "Starting");
  EXPECT_TRUE(set_task_progress(task, 40, "Downloading toolchain"));
  EXPECT_TRUE(set_task_percent(task, 45));
  EXPECT_EQ(task.progress_bar.state().message, "Downloading toolchain");
  // A report without percentage or description changes nothing on the bar; its extra data has no
  // place in text mode. The position stays at 45.
  EXPECT_TRUE(update_task_progress(task, Progress{std::nullopt, std::nullopt, json{{"ignored", true}}}));
  EXPECT_EQ(task.progress_bar.state().position, 45u);
  EXPECT_TRUE(finish_task(task, "Done"));
  EXPECT_TRUE(task.progress_bar.is_finished());
  // Finishing fills the bar whatever was last reported, here from 45 to 100.
  EXPECT_EQ(task.progress_bar.state().position, 100u);
  EXPECT_EQ(task.progress_bar.state().message, "Done");
  // The two closing styles differ in colour only, so a failed task keeps the same columns as a
  // successful one.
  EXPECT_EQ(task.success_style.template_text(),
            "[{elapsed_precise}] {bar:6.green/green} {pos:>3}% [{prefix}] {wide_msg}");
  EXPECT_EQ(task.failure_style.template_text(),
            "[{elapsed_precise}] {bar:6.red/red} {pos:>3}% [{prefix}] {wide_msg}");
}

TEST(Task, TextModeFinishedBarsStayAndAbandonedOnesGo) {
  const Output output = new_output({});
  const progress::MultiProgress& area = output.human_readable()->progress_bars;
  TaskHandle first = start_task(output, "unpack_toolchain", "Unpack toolchain").value();
  EXPECT_TRUE(finish_task(first, "Unpacked"));
  {
    // Left unfinished on purpose: leaving this block destroys the handle and has to take its bar
    // out of the area, while the finished first one stays.
    TaskHandle second = start_task(output, "remove_toolchain", "Remove toolchain").value();
    EXPECT_EQ(area.bar_count(), 2u);
    EXPECT_NE(second.task_record.id, first.task_record.id);
  }
  EXPECT_EQ(area.bar_count(), 1u);
}

TEST(Task, CloneIsAnIndependentCopy) {
  Task original = make_task("install_toolchain", "Install toolchain", json{{"install_path", "/a"}});
  const Task copy = clone_task(original);
  // Changes the nested JSON in place, which would show in the copy too if both shared it. The
  // identifier is kept, since a clone stands for the same task and not a new one.
  original.data->at("install_path") = "/b";
  EXPECT_EQ(copy.data, (json{{"install_path", "/a"}}));
  EXPECT_EQ(copy.id, original.id);
}

TEST(Task, NothingIsDrawnWhenStandardErrorIsAFile) {
  char err_path[] = "/tmp/quendal-stderr-XXXXXX";
  char out_path[] = "/tmp/quendal-stdout-XXXXXX";
  // mkstemp writes the chosen name over the X's, so the paths must be writable arrays, and the
  // same arrays later name the files to unlink.
  const int err_file = mkstemp(err_path);
  const int out_file = mkstemp(out_path);
  const testing::ChildOutcome child = testing::run_in_child(
      [&] {
        // The environment asks for a capable terminal and forced colour, so the redirected
        // standard error is what has to keep the bars from being drawn.
        setenv("TERM", "xterm", 1);
        setenv("CLICOLOR_FORCE", "1", 1);
        dup2(err_file, STDERR_FILENO);
        dup2(out_file, STDOUT_FILENO);
      },
      [] {
        const Output output = new_output({});
        TaskHandle first = start_task(output, "download_toolchain", "Download toolchain").value();
        EXPECT_TRUE(set_task_progress(first, 42, "Downloading toolchain"));
        EXPECT_TRUE(finish_task(first, "Done"));
        {
          // Covers the abandoned case as well: neither the removal of its bar nor the lines meant
          // to go above it may reach either file.
          TaskHandle second = start_task(output, "remove_toolchain", "Remove toolchain").value();
          print_task_line(second, "a line above");
          print_task_line(second, "");
        }
      });
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(testing::read_all(err_file), "");
  EXPECT_EQ(testing::read_all(out_file), "");
  close(err_file);
  close(out_file);
  unlink(err_path);
  unlink(out_path);
}

// The screen that the bytes of a progress area leave on a terminal: printable text, CR, LF, cursor up,
// erase below, erase line; SGR sequences are dropped. Anything else fails the test.
std::vector<std::string> screen_after(std::string_view bytes) {
  std::vector<std::string> rows(1);
  // Row and column are the cursor. Columns count bytes and rows never wrap, so this suits ASCII
  // text that is narrower than the terminal.
  std::size_t row = 0;
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      // A line feed moves down and keeps the column; returning to the left edge takes a carriage
      // return.
      ++row;
      if (rows.size() <= row)
        rows.resize(row + 1);
    } else if (c == '\x1b') {
      // Skips the escape byte and the bracket, then reads one decimal number up to the command
      // letter: "\x1b[36m" gives 36 and 'm'. A missing number leaves 0.
      std::size_t end = i + 2;
      std::size_t n = 0;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9')
        n = n * 10 + static_cast<std::size_t>(bytes[end++] - '0');
      EXPECT_LT(end, bytes.size());
      EXPECT_EQ(bytes[i + 1], '[');
      const char command = bytes[end];
      if (command == 'A') {
        // A missing count means one row, and the cursor stops at the top row instead of wrapping
        // below zero.
        row -= std::min(row, n == 0 ? 1 : n);
      } else if (command == 'J') {
        // Cuts the current row at the cursor and drops the rows beneath it. The min matters
        // because resizing a shorter row to the column would lengthen it.
        rows[row].resize(std::min(rows[row].size(), col));
        rows.resize(row + 1);
      } else if (command == 'K') {
        rows[row].clear();
      } else {
        EXPECT_EQ(command, 'm') << "unexpected sequence";
      }
      i = end;
    } else {
      // Writing past the end of a row fills the gap with spaces, as on a real screen.
      if (rows[row].size() < col + 1)
        rows[row].resize(col + 1, ' ');
      rows[row][col++] = c;
    }
  }
  // Removes the empty row on which the cursor rests after the last line feed. Blank rows between
  // text remain, so they still count in the tests.
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  return rows;
}

// Reads the pty's bytes into `seen` until `wanted` is among them (true) or the child is gone (false).
bool read_until(int master, std::string& seen, std::string_view wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The search covers everything gathered so far, so a text split over two reads is found. An
  // empty `wanted` never matches and means reading until the child is gone.
  while (wanted.empty() || seen.find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    pollfd fds{master, POLLIN, 0};
    // The short wait brings the loop back to the deadline check even when the child stays silent.
    if (poll(&fds, 1, 200) <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0)
      return wanted.empty();  // EIO once the child has closed the terminal
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// In the child: waits for one byte from the parent on the terminal.
void wait_for_parent() {
  char go = 0;
  // A failed read leaves the child at once with its own status, 3, which the parent can tell from
  // a normal end.
  if (read(STDIN_FILENO, &go, 1) != 1)
    _exit(3);
}

TEST(Task, BarsOnARealTerminal) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    termios mode{};
    tcgetattr(STDIN_FILENO, &mode);
    // Without ECHO the parent's byte does not come back among the bytes it inspects, and without
    // ICANON the child gets that byte without waiting for a newline.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    setenv("TERM", "xterm", 1);
    unsetenv("CLICOLOR");
    unsetenv("CLICOLOR_FORCE");
    const Output output = new_output({});
    TaskHandle first = start_task(output, "download_toolchain", "Download toolchain").value();
    EXPECT_TRUE(set_task_progress(first, 42, "Downloading toolchain"));
    // Holds the bar at 42 percent until the parent has seen it; the next step replaces that state.
    wait_for_parent();
    EXPECT_TRUE(finish_task(first, "Done"));
    {
      TaskHandle second = start_task(output, "unpack_toolchain", "Unpack toolchain").value();
      EXPECT_TRUE(set_task_percent(second, 7));
      // Waits inside the block, so the second bar still exists while the parent records the screen
      // with both.
      wait_for_parent();
    }
    print_task_line(first, "Removed toolchain at /opt/tvx/a");
    print_task_line(first, "");
    // Ends the child here, without running destructors or the parent's half of the test.
    _exit(0);
  }

  std::string seen;
  const bool drew_progress = read_until(master, seen, "  42% [Download toolchain] Downloading toolchain\r\n");
  EXPECT_TRUE(drew_progress);
  // The byte goes out only when the expected line appeared. Otherwise the child stays blocked in
  // its read and is killed further down.
  if (drew_progress) {
    EXPECT_EQ(write(master, "g", 1), 1);
  }
  const bool drew_second = read_until(master, seen, "   7% [Unpack toolchain] Starting\r\n");
  EXPECT_TRUE(drew_second);
  // Taken before the second byte is sent, because after it the child removes the second bar.
  const std::vector<std::string> with_both = screen_after(seen);
  if (drew_second) {
    EXPECT_EQ(write(master, "g", 1), 1);
  }
  // Drains the terminal before waiting for the child, which could otherwise block on a full buffer
  // and never exit.
  EXPECT_TRUE(read_until(master, seen, ""));
  int status = 0;
  if (!drew_progress || !drew_second)
    kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Running: cyan filled part, blue empty part.
  EXPECT_NE(
      seen.find("] \x1b[36m###\x1b[0m\x1b[34m---\x1b[0m  42% [Download toolchain] Downloading toolchain"),
      std::string::npos);
  // Finished: full and green.
  EXPECT_NE(seen.find("] \x1b[32m######\x1b[0m 100% [Download toolchain] Done"), std::string::npos);

  // The second bar below the finished first one.
  ASSERT_EQ(with_both.size(), 2u);
  // A cell that has begun is drawn as filled: 42 percent of six cells is 2.52 and shows three, and
  // 7 percent is 0.42 and shows one.
  EXPECT_TRUE(with_both[0].ends_with("] ###### 100% [Download toolchain] Done")) << with_both[0];
  EXPECT_TRUE(with_both[1].ends_with("] #-----   7% [Unpack toolchain] Starting")) << with_both[1];

  // The abandoned bar is gone; the lines printed above the area stay above the finished bar.
  const std::vector<std::string> final_screen = screen_after(seen);
  ASSERT_EQ(final_screen.size(), 3u);
  EXPECT_EQ(final_screen[0], "Removed toolchain at /opt/tvx/a");
  EXPECT_EQ(final_screen[1], "");
  // The seconds depend on how long the run took, so only hours and minutes are compared.
  EXPECT_TRUE(final_screen[2].starts_with("[00:00:"));
  EXPECT_TRUE(final_screen[2].ends_with("] ###### 100% [Download toolchain] Done")) << final_screen[2];
}

}  // namespace
}  // namespace quendal::output
