#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/terminal.hpp>

namespace quendal::output {
namespace {

constexpr std::string_view kWriteFailure = "Failed to serialize and write object to stream";

Output make_output(Printer printer) {
  return Output{std::make_shared<const OutputInner>(OutputInner{std::move(printer)})};
}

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
// writer's lock, so records never interleave; a failure ends the run once the lock is released.
template <class Serialize>
void write_locked(JsonWriter& writer, Serialize&& serialize) {
  std::optional<Error> failure;
  {
    const std::scoped_lock lock(writer.mutex);
    std::string buffer;
    Result<void> written = serialize(buffer);
    if (written) {
      buffer.push_back('\n');
      written = write_stdout(buffer);
    }
    if (!written)
      failure = std::move(written).error();
  }
  if (failure)
    fail_run(std::move(*failure).context(std::string(kWriteFailure)));
}

}  // namespace

Output new_output(const cli_common::OutputArguments& arguments) {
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

Result<nlohmann::json> json_form(const std::string& text) {
  return nlohmann::json(text);
}

void write_json_message(const Json& printer, const Message& message) {
  if (printer.skip_overhead) {
    auto value = message_to_value(message);
    if (!value)
      fail_run(
          std::move(value).error().context("Failed to convert the serializable output into a JSON value"));
    const auto part = skip_overhead_part(*value);
    if (!part)
      fail_run(part.error());
    if (const std::optional<nlohmann::json>& kept = *part; kept.has_value())
      write_json_value(*printer.writer, style_of(printer), kept.value());
    return;
  }

  write_locked(*printer.writer, [&](std::string& buffer) {
    return printer.json_pretty ? write_message_pretty(message, buffer)
                               : write_message_compact(message, buffer);
  });
}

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

void write_json_value(JsonWriter& writer, JsonStyle style, const nlohmann::json& value) {
  write_locked(writer, [&](std::string& buffer) { return write_json_text(value, style, buffer); });
}

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  if (auto written = write_stdout(line); !written)
    fail_run(std::move(written).error().context("Failed to print to standard output"));
}

Result<void> print_raw(std::string_view text) {
  auto written = write_stdout(text);
  if (!written)
    return failf("failed printing to stdout: {}", written.error().message());
  return {};
}

namespace detail {

void write_info_value(const Json& printer, Result<nlohmann::json> value) {
  if (!value)
    fail_run(std::move(value).error().context("Failed to convert the serializable object into a JSON value"));
  write_json_message(printer, Message{Info{std::move(*value)}});
}

}  // namespace detail

std::string format_warning(std::string_view text, style::Colors colors) {
  return fmt::format("{}: {}\n", style::paint("Warning", style::Color::Yellow, colors), text);
}

void print_warning(const Output& output, std::string_view text) {
  if (output.json() != nullptr)
    return;
  const std::string line = format_warning(text, style::stdout_colors());
  if (auto written = write_stdout(line); !written)
    fail_run(std::move(written).error().context("Failed to print to standard output"));
}

void fail_run(const Error& error) {
  progress::stop_drawing();
  (void)platform::write_all(platform::StdStream::Err, format_error_report(error));
  std::_Exit(1);
}

std::string debug_text(const Output& output) {
  std::string printer;
  if (const Json* json = output.json()) {
    printer = fmt::format("Json(Json {{ writer: JsonWriter {{ .. }}, json_pretty: {}, skip_overhead: {} }})",
                          json->json_pretty, json->skip_overhead);
  } else {
    const progress::MultiProgress& bars = output.human_readable()->progress_bars;
    printer = fmt::format(
        "HumanReadable(HumanReadable {{ progress_bars: MultiProgress {{ drawing: {}, bars: {} }} }})",
        bars.is_drawing(), bars.bar_count());
  }
  return fmt::format("Output {{ inner: OutputInner {{ printer: {} }} }}", printer);
}

}  // namespace quendal::output
