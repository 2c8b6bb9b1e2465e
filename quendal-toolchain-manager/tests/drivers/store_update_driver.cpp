// A run that updates one store several times, for the tests of concurrent updates: each update opens the
// store for update, adds a version to this worker's toolchain and to the shared one, and saves.
//
//   store_update_driver INSTALL_DIR WORKER ROUND UPDATES
#include <fmt/format.h>

#include <cstdio>
#include <quendal/toolchain_manager/sdk/store.hpp>
#include <string>

namespace {

using namespace quendal;

Result<> update_once(const std::filesystem::path& install_dir, const std::string& worker,
                     const std::string& tag) {
  sdk::ToolchainsStore store = QTRY(sdk::open_store_for_update(install_dir));
  const sdk::Identifier own = identifiers::bundle_id("w" + worker);
  if (sdk::Toolchain* toolchain = sdk::find_toolchain_by_identifier(store, own))
    QTRY(sdk::add_version(*toolchain, tag));
  else
    store.toolchains.push_back(sdk::new_toolchain(own, tag));
  const sdk::Identifier shared = identifiers::tvx_version("shared");
  if (sdk::Toolchain* toolchain = sdk::find_toolchain_by_identifier(store, shared))
    QTRY(sdk::add_version(*toolchain, "w" + worker + "-" + tag));
  else
    store.toolchains.push_back(sdk::new_toolchain(shared, "w" + worker + "-" + tag));
  store.default_toolchain = sdk::ToolchainSelection{own};
  return sdk::save_store(std::move(store));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: store_update_driver INSTALL_DIR WORKER ROUND UPDATES\n", stderr);
    return 2;
  }
  const std::filesystem::path install_dir = argv[1];
  const std::string worker = argv[2];
  const std::string round = argv[3];
  const int updates = std::stoi(argv[4]);
  for (int update = 0; update < updates; ++update) {
    if (auto done = update_once(install_dir, worker, fmt::format("r{}-u{}", round, update)); !done) {
      std::fputs(format_error_report(done.error()).c_str(), stderr);
      return 1;
    }
  }
  return 0;
}
