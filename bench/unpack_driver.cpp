// The unpacking as the installer runs it, on one archive, for the benchmark: the archive opened and
// locked shared, then unpacked in-process into a fresh directory.
//
//   unpack-driver ARCHIVE DESTINATION [--json]
#include <cstdio>
#include <cstring>
#include <quendal/common/output.hpp>
#include <quendal/toolchain_manager/install/unpack.hpp>

int main(int argc, char** argv) {
  using namespace quendal;
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--json") != 0)) {
    std::fputs("usage: unpack-driver ARCHIVE DESTINATION [--json]\n", stderr);
    return 2;
  }
  const output::Output output =
      argc == 4 ? output::new_json_output(output::Overhead::Keep) : output::new_output({});
  const Result<> unpacked = install::unpack_archive_at(output, argv[1], argv[2]);
  if (!unpacked) {
    std::fputs(format_error_report(unpacked.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
