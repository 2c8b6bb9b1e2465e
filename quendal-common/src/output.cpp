#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/terminal.hpp>

namespace quendal::output {
namespace {

constexpr std::string_view kWriteFailure = "Failed to serialize and write object to stream";
constexpr std::string_view kConversionFailure = "Failed to convert the serializable object into a JSON value";

// Copies of an Output share one printer through this pointer, and with it the JSON lock and the
// kept failure.
Output make_output(Printer printer) {
  return Output{std::make_shared<const OutputInner>(OutputInner{std::move(printer)})};
}

// Each call creates its own JsonWriter, so two Outputs made separately share neither lock nor
// failure.
Output make_json_output(bool pretty, Overhead overhead) {
  return make_output(Json{std::make_shared<JsonWriter>(), pretty, overhead == Overhead::Skip});
}

// One write loop to the descriptor, so that a message is never cut by another write of this process.
Result<void> write_stdout(std::string_view bytes) {
  // Text written through stdio elsewhere (scripts, help pages) must come out before ours.
  std::fflush(stdout);
  return platform::write_all(platform::StdStream::Out, bytes);
}

JsonStyle style_of(const Json& printer) {
  return printer.json_pretty ? JsonStyle::Pretty : JsonStyle::Compact;
}

// Serialises one record with `serialize` into a buffer and writes it with its line feed, all under the
// writer's lock, so records never interleave. The first failure is kept: every later write gives it
// again without writing anything.
template <class Serialize>
Result<void> write_locked(JsonWriter& writer, Serialize&& serialize) {
  const std::scoped_lock lock(writer.mutex);
  if (writer.failure)
    return fail(*writer.failure);
  // The record is serialised in full before a byte is written, so one that fails to serialise
  // leaves standard output untouched.
  std::string buffer;
  Result<void> written = serialize(buffer);
  if (written) {
    buffer.push_back('\n');
    written = write_stdout(buffer);
  }
  if (written)
    return {};
  // Serialisation errors are kept just like write errors: one record that cannot be serialised
  // also stops the later ones.
  writer.failure = std::move(written).error().context(std::string(kWriteFailure));
  return fail(*writer.failure);
}

Result<void> print_text(std::string_view text) {
  if (auto written = write_stdout(text); !written)
    return fail(std::move(written).error().context("Failed to print to standard output"));
  return {};
}

}  // namespace

Output new_output(const cli_common::OutputArguments& arguments) {
  // Pretty output is tested first and wins when both JSON flags are set. skip_overhead has no
  // effect on human-readable output.
  if (arguments.json_pretty_output)
    return new_json_pretty_output(arguments.skip_overhead ? Overhead::Skip : Overhead::Keep);
  if (arguments.json_output)
    return new_json_output(arguments.skip_overhead ? Overhead::Skip : Overhead::Keep);
  return make_output(HumanReadable{progress::MultiProgress::on_stderr()});
}

Output new_json_output(Overhead overhead) {
  return make_json_output(false, overhead);
}

Output new_json_pretty_output(Overhead overhead) {
  return make_json_output(true, overhead);
}

std::string text_form(const std::string& text) {
  return text;
}

// The text is wrapped, not parsed: "1" becomes a JSON string and not a number.
Result<nlohmann::json> json_form(const std::string& text) {
  return nlohmann::json(text);
}

Result<void> write_json_message(const Json& printer, const Message& message) {
  // Leaving out the overhead needs the message as a dynamic value, whose keys are sorted, while
  // the other path writes members in declared order. A failed conversion here returns before
  // write_locked, so it is not kept as the writer's failure.
  if (printer.skip_overhead) {
    auto value = message_to_value(message);
    if (!value)
      return fail(
          std::move(value).error().context("Failed to convert the serializable output into a JSON value"));
    const std::optional<nlohmann::json> kept = QTRY(skip_overhead_part(*value));
    if (kept.has_value())
      return write_json_value(*printer.writer, style_of(printer), kept.value());
    // A record with nothing to keep counts as success and does not reach the writer, even if an
    // earlier write failed.
    return {};
  }

  return write_locked(*printer.writer, [&](std::string& buffer) {
    return printer.json_pretty ? write_message_pretty(message, buffer)
                               : write_message_compact(message, buffer);
  });
}

// Reduces an info message to its data, so type "info" with data 5 gives 5, and gives nothing for
// other types. A value without a string `type` is passed on whole.
Result<std::optional<nlohmann::json>> skip_overhead_part(const nlohmann::json& message_value) {
  const auto type = message_value.find("type");
  if (type == message_value.end() || !type->is_string())
    return message_value;
  if (type->get_ref<const std::string&>() != "info")
    return std::nullopt;
  const auto data = message_value.find("data");
  if (data == message_value.end())
    return fail("No 'data' in message despite having 'info' field");
  return *data;
}

Result<void> write_json_value(JsonWriter& writer, JsonStyle style, const nlohmann::json& value) {
  return write_locked(writer, [&](std::string& buffer) { return write_json_text(value, style, buffer); });
}

// The text and its line feed go out in one write_stdout call; with two, another thread's output
// could land between them.
Result<void> print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return print_text(line);
}

// Adds no line feed. The cause is folded into the message text here, where print_text adds a layer
// of context instead.
Result<void> print_raw(std::string_view text) {
  auto written = write_stdout(text);
  if (!written)
    return failf("failed printing to stdout: {}", written.error().message());
  return {};
}

namespace detail {

Result<void> write_info_value(const Json& printer, Result<nlohmann::json> value) {
  if (!value)
    return fail(std::move(value).error().context(std::string(kConversionFailure)));
  return write_json_message(printer, Message{Info{std::move(*value)}});
}

Result<void> write_info_directly(const Json& printer, Result<void> checked,
                                 const std::function<Result<void>(json_text::Writer&)>& write_data) {
  if (!checked)
    return fail(std::move(checked).error().context(std::string(kConversionFailure)));
  return write_locked(*printer.writer, [&](std::string& buffer) {
    return write_info_message(style_of(printer), buffer, write_data);
  });
}

}  // namespace detail

std::string format_warning(std::string_view text, style::Colors colors) {
  return fmt::format("{}: {}\n", style::paint("Warning", style::Color::Yellow, colors), text);
}

Result<void> print_warning(const Output& output, std::string_view text) {
  // In JSON mode the warning is dropped and success returned, so plain text does not mix with the
  // records on standard output.
  if (output.json() != nullptr)
    return {};
  return print_text(format_warning(text, style::stdout_colors()));
}

std::optional<Error> write_failure(const Output& output) {
  const Json* printer = output.json();
  if (printer == nullptr)
    return std::nullopt;
  // Writers set the failure under this lock, so it must be held while the copy is made.
  const std::scoped_lock lock(printer->writer->mutex);
  return printer->writer->failure;
}

std::string debug_text(const Output& output) {
  std::string printer;
  if (const Json* json = output.json()) {
    printer = fmt::format("Json(Json {{ writer: JsonWriter {{ .. }}, json_pretty: {}, skip_overhead: {} }})",
                          json->json_pretty, json->skip_overhead);
  } else {
    // An Output without a JSON printer is a human-readable one, so the pointer is used without a
    // test.
    const progress::MultiProgress& bars = output.human_readable()->progress_bars;
    printer = fmt::format(
        "HumanReadable(HumanReadable {{ progress_bars: MultiProgress {{ drawing: {}, bars: {} }} }})",
        bars.is_drawing(), bars.bar_count());
  }
  return fmt::format("Output {{ inner: OutputInner {{ printer: {} }} }}", printer);
}

}  // namespace quendal::output
