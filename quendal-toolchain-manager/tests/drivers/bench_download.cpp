// A run that downloads one archive of an index into an install directory, for the download's benchmark
// and for its tests of runs that download the same archive at once. The task is reported as JSON lines
// on standard output; an error is reported on standard error with status 1.
//
//   bench-download INDEX_URL INSTALL_DIR FILE_NAME SHA512
#include <cstdio>
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/index/download.hpp>
#include <string>

namespace {

using namespace quendal;

Result<> download(const char* index_url, const char* install_dir, const char* file_name, const char* sha512) {
  const url::Url index = QTRY(url::Url::parse(index_url));
  const config::Config configuration{.install_dir = install_dir, .toolchain_index = index};
  const index::ToolchainIndexEntry entry = index::ToolchainIndexEntryV2{
      .key = "v1.0.0", .metadata = {.version = "1", .filename = file_name, .sha512 = sha512}};
  const output::Output output = output::new_json_output(output::Overhead::Keep);
  QTRY(index::download_toolchain(index, configuration, entry, output));
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bench-download INDEX_URL INSTALL_DIR FILE_NAME SHA512\n", stderr);
    return 2;
  }
  if (Result<> done = download(argv[1], argv[2], argv[3], argv[4]); !done) {
    std::fputs(format_error_report(done.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
