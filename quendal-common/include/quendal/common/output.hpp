// The output handle of a run: results and warnings as text with progress bars on standard error for
// people, or JSON messages on standard output for programs. A failed write is returned to the caller,
// and in JSON mode also kept by the writer, so that the run ends with it even when it came from a log
// record.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <quendal/common/cli_common.hpp>
#include <quendal/common/error.hpp>
#include <quendal/common/json_text.hpp>
#include <quendal/common/output_message.hpp>
#include <quendal/common/progress.hpp>
#include <quendal/common/style.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quendal::output {

// The process's standard output behind the lock that keeps every message whole.
struct JsonWriter {
  std::mutex mutex;
  // The first write that failed. Nothing is written after it, so the stream never holds a message that
  // follows a broken one.
  std::optional<Error> failure;
};

// Text for people; the progress area draws only if standard error was a terminal when it was made.
struct HumanReadable {
  progress::MultiProgress progress_bars;
};

// JSON messages for programs, one writer per printer.
struct Json {
  std::shared_ptr<JsonWriter> writer;
  bool json_pretty = false;    // pretty instead of compact
  bool skip_overhead = false;  // only the data of `info` messages
};

using Printer = std::variant<HumanReadable, Json>;

struct OutputInner {
  Printer printer;
};

// The run's output handle; copies share one printer, which goes with the last copy.
struct Output {
  std::shared_ptr<const OutputInner> inner;

  const Printer& printer() const { return inner->printer; }
  // The JSON printer, or null in text mode.
  const Json* json() const { return std::get_if<Json>(&inner->printer); }
  // The text printer, or null in JSON mode.
  const HumanReadable* human_readable() const { return std::get_if<HumanReadable>(&inner->printer); }
};

enum class Overhead { Keep, Skip };

// The handle the output options ask for: pretty JSON over compact JSON over text (where
// `skip_overhead` has no effect).
Output new_output(const cli_common::OutputArguments& arguments);

// A handle with a compact JSON printer over a new writer.
Output new_json_output(Overhead overhead);

// A handle with a pretty JSON printer over a new writer.
Output new_json_pretty_output(Overhead overhead);

// The forms of a text result (the licence line): the text itself, and a JSON string.
std::string text_form(const std::string& text);
Result<nlohmann::json> json_form(const std::string& text);

// A result that `info` can show: `text_form(result)` gives its text and `json_form(result)` its JSON
// value (or the converter's error); both are found by argument-dependent lookup in the result's
// namespace.
template <class T>
concept Reportable = requires(const T& result) {
  { text_form(result) } -> std::convertible_to<std::string>;
  { json_form(result) } -> std::same_as<Result<nlohmann::json>>;
};

// A result that is shown large (a list of thousands of rows) may also have its JSON form written straight
// into its `info` message, without the dynamic value being built: `check_json_form(result)` gives the
// error that `json_form(result)` would give, and once it passed, `write_json_form(writer, result)`
// writes what `json_form`'s value would write, in the same key order. Both are found by
// argument-dependent lookup.
template <class T>
concept WritableReport = Reportable<T> && requires(const T& result, json_text::Writer& writer) {
  { check_json_form(result) } -> std::same_as<Result<void>>;
  { write_json_form(writer, result) } -> std::same_as<Result<void>>;
};

// Writes `message` on standard output as `printer` says: compact or pretty and a line feed under the
// writer's lock; with `skip_overhead` only the "data" of an `info` message. Errors: "Failed to serialize
// and write object to stream" over the writer's or the system's error (also kept by the writer), "Failed
// to convert the serializable output into a JSON value" in skip-overhead mode.
[[nodiscard]] Result<void> write_json_message(const Json& printer, const Message& message);

// What skip-overhead mode writes of a message converted to a dynamic value: the "data" of an "info"
// message, nothing for another "type" text, the whole value when "type" is missing or not a text; the
// error "No 'data' in message despite having 'info' field" for an "info" value without "data".
Result<std::optional<nlohmann::json>> skip_overhead_part(const nlohmann::json& message_value);

// Writes `value` in `style` and a line feed under the lock of `writer`; errors as `write_json_message`.
[[nodiscard]] Result<void> write_json_value(JsonWriter& writer, JsonStyle style, const nlohmann::json& value);

// Writes `text` and a line feed on standard output; a failure is "Failed to print to standard output"
// over the system's error.
[[nodiscard]] Result<void> print_line(std::string_view text);

// Writes `text` as it is on standard output, outside the message stream (help pages, documentation,
// the changelog); a failure is "failed printing to stdout: {}" with the system's error.
[[nodiscard]] Result<void> print_raw(std::string_view text);

namespace detail {
Result<void> write_info_value(const Json& printer, Result<nlohmann::json> value);
Result<void> write_info_directly(const Json& printer, Result<void> checked,
                                 const std::function<Result<void>(json_text::Writer&)>& write_data);
}  // namespace detail

// Shows `result` on standard output: its text form as a line in text mode, an `info` message holding its
// JSON form in JSON mode. A JSON form that cannot be made is "Failed to convert the serializable object
// into a JSON value" over the converter's error; write failures as `print_line` and `write_json_message`.
template <Reportable T>
[[nodiscard]] Result<void> info(const Output& output, const T& result) {
  if (const Json* printer = output.json()) {
    // Skip-overhead mode picks the data out of the message's value, so it needs the value.
    if constexpr (WritableReport<T>) {
      if (!printer->skip_overhead)
        return detail::write_info_directly(
            *printer, check_json_form(result),
            [&result](json_text::Writer& w) { return write_json_form(w, result); });
    }
    return detail::write_info_value(*printer, json_form(result));
  }
  return print_line(text_form(result));
}

// The warning line for `text`: "Warning" (yellow when `colors` is on), ": ", the text, a line feed.
std::string format_warning(std::string_view text, style::Colors colors);

// Text mode: the warning line on standard output, coloured as standard output allows; errors as
// `print_line`. JSON mode: nothing.
[[nodiscard]] Result<void> print_warning(const Output& output, std::string_view text);

// The first failed write of the handle's JSON writer, which ends the run whoever made it (a log record
// included); none in text mode, where every write's caller gets its error.
std::optional<Error> write_failure(const Output& output);

// A diagnostic text of the handle's type names and fields, such as for the log appender.
std::string debug_text(const Output& output);

}  // namespace quendal::output
