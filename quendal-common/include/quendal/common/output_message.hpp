// The JSON output message model: the "type"/"data" envelope, the task, progress, log and batch records,
// and their writers (records in declared order, dynamic values with keys in byte order).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/error.hpp>
#include <quendal/common/json_text.hpp>
#include <quendal/common/log.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quendal::output {

// One long step of a command, repeated whole in every message about it.
struct Task {
  std::string id;  // 32 lower-case hexadecimal digits of a random version-4 UUID
  std::string description;
  std::string name;
  std::optional<nlohmann::json> data;  // written as null when absent
};

struct TaskBegin {
  Task task;
};

// One progress report; members left out when absent.
struct Progress {
  std::optional<std::uint32_t> progress_percentage;
  std::optional<std::string> description;
  // Written member by member after the others when it is an object; absent or null writes nothing.
  std::optional<nlohmann::json> flattened;
};

struct TaskProgress {
  Task task;
  Progress progress;
};

enum class TaskResult { Fail, Success };

struct ErrorRecord {
  std::uint32_t code = 0;
  std::string description;
};

// Written inside the task end's payload, after "error".
struct TaskEndExtra {
  std::string type;
  nlohmann::json data;
};

struct TaskEnd {
  Task task;
  std::optional<std::string> message;  // null when absent
  TaskResult result = TaskResult::Success;
  std::optional<ErrorRecord> error;  // null when absent
  std::optional<TaskEndExtra> extra;
};

// The payload of an `info` message: a result as a dynamic JSON value.
struct Info {
  nlohmann::json data;
};

struct LogEntry {
  std::string level;  // "ERROR", "WARN", "INFO", "DEBUG" or "TRACE"
  std::string message;
  std::string timestamp;  // UTC, "%Y-%m-%dT%H:%M:%S%.3fZ"
};

struct Batch {
  std::string id;
  std::optional<nlohmann::json> data;
};

struct BatchBegin {
  Batch batch;
};

struct BatchEnd {
  Batch batch;
  std::optional<std::string> message;
  TaskResult result = TaskResult::Success;
  std::optional<ErrorRecord> error;
};

// One output record. The alternatives are in the order of `MessageKind`.
using Message = std::variant<TaskBegin, TaskEnd, TaskProgress, Info, LogEntry, BatchBegin, BatchEnd>;

enum class MessageKind { TaskBegin, TaskEnd, TaskProgress, Info, Log, BatchBegin, BatchEnd };

MessageKind kind_of(const Message& message);

// The "type" text of `kind`, such as "task_begin".
std::string_view kind_name(MessageKind kind);

// A task with a fresh identifier, copies of `name` and `description`, and `data` unchanged.
Task make_task(std::string_view name, std::string_view description, std::optional<nlohmann::json> data);

// The log entry of a record of `level` with the formatted `message`, handled at the UTC time `at`.
LogEntry make_log_entry(log::Level level, std::string_view message, std::chrono::system_clock::time_point at);

using JsonStyle = json_text::Style;

// Appends the compact JSON of `message` to `sink`; on error `sink` may hold a part of it. A text of its
// records (a task's texts, a log message) that is not UTF-8 shows U+FFFD for each ill-formed sequence;
// JSON values (a result, a task's data) must be UTF-8.
Result<void> write_message_compact(const Message& message, std::string& sink);

// Appends the pretty JSON (two-space indentation) of `message` to `sink`.
Result<void> write_message_pretty(const Message& message, std::string& sink);

// Appends an `info` message of `style` to `sink` whose data `write_data` writes, as `write_message_compact`
// or `write_message_pretty` write one that holds that data as a value; the errors of `write_data` as they
// are.
Result<void> write_info_message(JsonStyle style, std::string& sink,
                                const std::function<Result<void>(json_text::Writer&)>& write_data);

// `message` as a dynamic JSON value (objects sorted by key, texts as `write_message_compact` shows them),
// or the flatten error.
Result<nlohmann::json> message_to_value(const Message& message);

// Appends `value` as JSON text of `style` to `sink` (`json_text::append_value`): keys in the value's order;
// fails on a text that is not valid UTF-8.
Result<void> write_json_text(const nlohmann::json& value, JsonStyle style, std::string& sink);

}  // namespace quendal::output
