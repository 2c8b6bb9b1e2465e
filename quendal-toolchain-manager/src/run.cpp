#include <quendal/common/error.hpp>
#include <quendal/common/output.hpp>
#include <quendal/common/platform/process_signals.hpp>
#include <quendal/common/platform/terminal.hpp>
#include <quendal/toolchain_manager/cli.hpp>
#include <quendal/toolchain_manager/main.hpp>
#include <quendal/toolchain_manager/startup.hpp>
#include <string>
#include <vector>

namespace quendal::main {

int run(int argc, char** argv) {
  // A closed pipe must be a write error that ends the run with status 1, not a death by signal.
  platform::ignore_sigpipe();
  const cli::Opt opt = cli::parse_options(argc, argv);
  const output::Output output = output::new_output(opt.common_arguments.output_arguments);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  const Result<void> result = start_up(opt, output, args);
  if (!result) {
    (void)platform::write_all(platform::StdStream::Err, format_error_report(result.error()));
    return 1;
  }
  return 0;
}

}  // namespace quendal::main
