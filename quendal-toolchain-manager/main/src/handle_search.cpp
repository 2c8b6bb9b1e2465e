#include <quendal/toolchain_manager/index/index.hpp>
#include <quendal/toolchain_manager/index/search.hpp>
#include <quendal/toolchain_manager/main/handlers.hpp>

namespace quendal::main {

Result<> handle_search(const config::Config& configuration, cli::SearchOpts opts,
                       const output::Output& output) {
  index::ToolchainIndex toolchain_index = QTRY(index::fetch_index(configuration, output));
  const index::VersionSearchResult result =
      QTRY(index::search_versions(std::move(toolchain_index), configuration, std::move(opts)));
  return output::info(output, result);
}

}  // namespace quendal::main
