#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <quendal/common/platform/regular_file.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <string>
#include <vector>

namespace quendal::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, GivesTheWholeTextOrTheErrorUnderItsStepsMessage) {
  const testing::TempDir tmp;
  const std::string big(200'000, 'x');
  testing::write_file(tmp.path() / "file", big);
  testing::write_file(tmp.path() / "empty", "");
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(tmp.path() / "folder");
  // Larger than any bound of the program, and no byte of it on the disk.
  const fs::path sparse = tmp.path() / "sparse";
  testing::write_file(sparse, "");
  fs::resize_file(sparse, std::uintmax_t{1} << 40);
  const std::string sparse_larger =
      sparse.string() + " is larger than " + std::to_string(max_small_file) + " bytes";
  struct Case {
    fs::path path;
    std::size_t max_size;
    std::vector<std::string> chain;  // empty: read whole
    std::string text;
  };
  const Case cases[] = {
      {tmp.path() / "file", max_small_file, {}, big},
      {tmp.path() / "file", big.size(), {}, big},
      {tmp.path() / "file",
       big.size() - 1,
       {"read failed", (tmp.path() / "file").string() + " is larger than 199999 bytes"},
       ""},
      {tmp.path() / "empty", 0, {}, ""},
      {sparse, max_small_file, {"read failed", sparse_larger}, ""},
      // A file whose size says nothing (0 here), found too large by what is read.
      {"/proc/self/maps", 10, {"read failed", "/proc/self/maps is larger than 10 bytes"}, ""},
      {tmp.path() / "missing", max_small_file, {"open failed", "No such file or directory (os error 2)"}, ""},
      {tmp.path() / "fifo", max_small_file, {"open failed", "not a regular file"}, ""},
      {tmp.path() / "folder", max_small_file, {"open failed", "not a regular file"}, ""},
      // This process's memory reads as a regular file whose first page is not mapped.
      {"/proc/self/mem", max_small_file, {"read failed", "Input/output error (os error 5)"}, ""},
  };
  for (const Case& c : cases) {
    const auto text = read_regular_file(c.path, "open failed", "read failed", c.max_size);
    if (c.chain.empty()) {
      ASSERT_TRUE(text) << c.path << ": " << text.error().message();
      EXPECT_EQ(*text, c.text) << c.path;
    } else {
      ASSERT_FALSE(text) << c.path;
      EXPECT_EQ(text.error().chain(), c.chain) << c.path;
    }
  }
}

}  // namespace
}  // namespace quendal::platform
