// Tasks: long steps of a command reported while they run, as progress bars in text mode or as
// task_begin / task_progress / task_end messages in JSON mode.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/output.hpp>
#include <quendal/common/output_message.hpp>
#include <quendal/common/progress.hpp>
#include <string_view>

namespace quendal::output {

// A started task, owned by the code that started it. Dropping it unfinished sends nothing in JSON mode
// and clears its bar from the area in text mode.
struct TaskHandle {
  progress::ProgressStyle success_style;  // green/green, applied when the task ends
  progress::ProgressStyle failure_style;  // red/red, never applied
  Task task_record;
  Output output_handle;
  progress::ProgressBar progress_bar;  // length 100; in the area only in text mode
};

// The bar style "[{elapsed_precise}] {bar:6.fg/bg} {pos:>3}% [{prefix}] {wide_msg}" with the
// characters "##-", for the colour names `fg` and `bg`.
progress::ProgressStyle make_progress_style(std::string_view fg, std::string_view bg);

// Every report of a task that fails to reach standard output (JSON mode) gives the writer's error
// (`write_json_message`); text mode draws on standard error and cannot fail.

// `start_task_with_data` without data.
[[nodiscard]] Result<TaskHandle> start_task(const Output& output, std::string_view name,
                                            std::string_view description);

// Starts a task: a bar at the bottom of the area that ticks every 100 ms in text mode, a task_begin
// message in JSON mode.
[[nodiscard]] Result<TaskHandle> start_task_with_data(const Output& output, std::string_view name,
                                                      std::string_view description,
                                                      std::optional<nlohmann::json> data);

// `done` / `total` * 100 in double precision, its fraction dropped, clamped to the range of an unsigned
// 32-bit number (not to 100: what is counted can outgrow the total taken before), and 0 when it is not a
// number (0 of 0): the percentage that a task reports of work measured in bytes.
std::uint32_t whole_percent(std::uint64_t done, std::uint64_t total);

// Reports progress with `percent` only; the bar keeps its message.
[[nodiscard]] Result<void> set_task_percent(TaskHandle& task, std::uint32_t percent);

// Reports progress with `percent` and `text` (kept even when empty).
[[nodiscard]] Result<void> set_task_progress(TaskHandle& task, std::uint32_t percent, std::string_view text);

// Text mode: a present percentage becomes the position, a present text the message (a flattened value
// is ignored). JSON mode: a task_progress message with `progress` as given.
[[nodiscard]] Result<void> update_task_progress(TaskHandle& task, const Progress& progress);

// Ends the task successfully: text mode finishes the bar green at 100% with `closing_text`; JSON mode
// sends task_end with the text (null when empty). The handle lives on until its owner drops it.
[[nodiscard]] Result<void> finish_task(TaskHandle& task, std::string_view closing_text);

// Text mode: `text` as a line above all bars (an empty text gives an empty line), not written when the
// area does not draw. JSON mode: nothing.
void print_task_line(const TaskHandle& task, std::string_view text);

// An independent copy of `task`, data included.
Task clone_task(const Task& task);

}  // namespace quendal::output
