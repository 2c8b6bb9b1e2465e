/*
 * Reports one task's life, from start through progress to finish, in one of two forms: JSON
 * messages when the output has a JSON printer, otherwise a terminal progress bar. Starting a task
 * returns a handle with the task record, the bar and the styles for its end. The later calls take
 * that handle and ask its output again which form applies. In JSON form the bar is built and
 * carried along but never shown.
 */
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <quendal/common/output_task.hpp>

namespace quendal::output {
namespace {

// With a length of 100, the bar's position is itself the percentage.
constexpr std::uint64_t kBarLength = 100;
constexpr auto kTickInterval = std::chrono::milliseconds(100);

}  // namespace

progress::ProgressStyle make_progress_style(std::string_view fg, std::string_view bg) {
  // Doubled braces come out of fmt as single ones, left for the bar's own template; only the
  // colours are filled in here. "cyan" and "blue" give {bar:6.cyan/blue}.
  return progress::ProgressStyle(
      fmt::format("[{{elapsed_precise}}] {{bar:6.{}/{}}} {{pos:>3}}% [{{prefix}}] {{wide_msg}}", fg, bg),
      "##-");
}

Result<TaskHandle> start_task(const Output& output, std::string_view name, std::string_view description) {
  return start_task_with_data(output, name, description, std::nullopt);
}

Result<TaskHandle> start_task_with_data(const Output& output, std::string_view name,
                                        std::string_view description, std::optional<nlohmann::json> data) {
  Task task = make_task(name, description, std::move(data));
  progress::ProgressBar bar(kBarLength);
  bar.set_prefix(std::string(description));
  bar.set_message("Starting");
  bar.set_style(make_progress_style("cyan", "blue"));
  if (const Json* printer = output.json()) {
    // A copy is sent because the record itself moves into the handle below. If the write fails,
    // the caller gets the error and no handle.
    QTRY(write_json_message(*printer, Message{TaskBegin{clone_task(task)}}));
  } else {
    output.human_readable()->progress_bars.add(bar);
    bar.enable_steady_tick(kTickInterval);
  }
  return TaskHandle{make_progress_style("green", "green"), make_progress_style("red", "red"), std::move(task),
                    output, std::move(bar)};
}

// Rounds down and does not cap at 100: 1 of 3 gives 33, 3 of 2 gives 150. A zero total gives 0 for
// 0 of 0 (NaN) and the largest value for 5 of 0 (infinity). These cases must be caught before the
// cast, which is undefined for values out of range.
std::uint32_t whole_percent(std::uint64_t done, std::uint64_t total) {
  const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (std::isnan(percent) || percent <= 0.0)
    return 0;
  if (percent >= kMax)
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(percent);
}

Result<void> set_task_percent(TaskHandle& task, std::uint32_t percent) {
  return update_task_progress(task, Progress{percent, std::nullopt, std::nullopt});
}

Result<void> set_task_progress(TaskHandle& task, std::uint32_t percent, std::string_view text) {
  return update_task_progress(task, Progress{percent, std::string(text), std::nullopt});
}

Result<void> update_task_progress(TaskHandle& task, const Progress& progress) {
  if (const Json* printer = task.output_handle.json())
    return write_json_message(*printer, Message{TaskProgress{clone_task(task.task_record), progress}});
  // An absent field leaves that part of the bar as it was, so a bare percentage keeps the last
  // text.
  if (progress.progress_percentage)
    task.progress_bar.set_position(*progress.progress_percentage);
  if (progress.description)
    task.progress_bar.set_message(*progress.description);
  return {};
}

Result<void> finish_task(TaskHandle& task, std::string_view closing_text) {
  if (const Json* printer = task.output_handle.json()) {
    std::optional<std::string> message;
    // Empty text becomes an absent message in JSON, while the bar below is given the empty text.
    if (!closing_text.empty())
      message = std::string(closing_text);
    return write_json_message(*printer, Message{TaskEnd{clone_task(task.task_record), std::move(message),
                                                        TaskResult::Success, std::nullopt, std::nullopt}});
  }
  task.progress_bar.set_style(task.success_style);
  task.progress_bar.finish_with_message(std::string(closing_text));
  return {};
}

// Without a human-readable printer the text is dropped silently.
void print_task_line(const TaskHandle& task, std::string_view text) {
  if (const HumanReadable* printer = task.output_handle.human_readable())
    printer->progress_bars.println(text);
}

Task clone_task(const Task& task) {
  return task;
}

}  // namespace quendal::output
