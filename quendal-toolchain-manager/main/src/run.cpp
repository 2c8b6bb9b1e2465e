#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/process_signals.hpp>
#include <quendal/common/platform/standard_streams.hpp>
#include <quendal/common/platform/terminal.hpp>
#include <quendal/common/progress.hpp>
#include <quendal/toolchain_manager/main/run.hpp>
#include <quendal/toolchain_manager/main/startup.hpp>
#include <string>
#include <vector>

namespace quendal::main {
namespace {

// Writes the end-of-run report of `error` on standard error, once the bars have stopped drawing, and
// gives the status the error asks for (a launched program's own), else 1.
int report_failure(const Error& error) {
  progress::stop_drawing();
  (void)platform::write_all(platform::StdStream::Err, format_error_report(error));
  return error.exit_status().value_or(1);
}

// The parser's help page (status 0) or usage error (status 2). A help page that does not reach its
// reader is no success.
int show_parse_display(const ParseResult& parsed) {
  if (const auto* usage = std::get_if<cli_model::UsageError>(&parsed)) {
    (void)platform::write_all(platform::StdStream::Err, usage->text);
    return 2;
  }
  const auto& help = std::get<cli_model::HelpDisplay>(parsed);
  if (auto written = platform::write_all(platform::StdStream::Out, help.text); !written)
    return report_failure(std::move(written).error().context("Failed to print help"));
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream must make writes fail, not let the log file
  // take its descriptor and receive what was meant for it. Without /dev/null nothing can be reported.
  if (!platform::secure_standard_streams())
    return 1;
  // A closed pipe must be a write error that ends the run with status 1, not a death by signal.
  platform::ignore_sigpipe();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  ParseResult parsed = parse_arguments(args);
  if (!std::holds_alternative<Opt>(parsed))
    return show_parse_display(parsed);
  Opt opt = std::get<Opt>(std::move(parsed));
  const output::Output output = output::new_output(opt.common_arguments.output_arguments);

  const Result<> result = start_up(std::move(opt), output, args);
  // A failed write of the JSON stream ends the run whoever made it, a log record included.
  if (std::optional<Error> failure = output::write_failure(output))
    return report_failure(*failure);
  if (!result)
    return report_failure(result.error());
  return 0;
}

}  // namespace quendal::main
