#include <cerrno>
#include <cstdio>
#include <quendal/common/cli_model.hpp>
#include <quendal/common/error.hpp>
#include <quendal/toolchain_manager/cli.hpp>
#include <quendal/toolchain_manager/main.hpp>

namespace quendal::main {

int run(int argc, char** argv) {
  [[maybe_unused]] const cli::Opt opt = cli::parse_options(argc, argv);
  // Nothing else applies yet: show the short help.
  const std::string help = cli_model::render_help(cli::build_command(), cli_model::HelpKind::Short);
  if (std::fwrite(help.data(), 1, help.size(), stdout) != help.size() || std::fflush(stdout) != 0) {
    const std::string report = format_error_report(Error::from_errno(errno));
    std::fputs(report.c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace quendal::main
