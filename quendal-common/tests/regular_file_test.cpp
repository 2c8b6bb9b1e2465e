/*
 * Runs `read_regular_file` over a table of real paths and checks that it gives either the whole
 * content or an error chain, whose first entry is the caller's message for the step that failed
 * and whose second is the cause.
 */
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
  // Nothing writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing.
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(tmp.path() / "folder");
  struct Case {
    fs::path path;
    std::vector<std::string> chain;  // empty: read whole
    std::string text;
  };
  const Case cases[] = {
      {tmp.path() / "file", {}, big},
      {tmp.path() / "empty", {}, ""},
      {tmp.path() / "missing", {"open failed", "No such file or directory (os error 2)"}, ""},
      {tmp.path() / "fifo", {"open failed", "not a regular file"}, ""},
      {tmp.path() / "folder", {"open failed", "not a regular file"}, ""},
      // This process's memory reads as a regular file whose first page is not mapped.
      {"/proc/self/mem", {"read failed", "Input/output error (os error 5)"}, ""},
  };
  for (const Case& c : cases) {
    const auto text = read_regular_file(c.path, "open failed", "read failed");
    if (c.chain.empty()) {
      // An empty file is a success with empty text, so the result is checked before its text.
      ASSERT_TRUE(text) << c.path << ": " << text.error().message();
      EXPECT_EQ(*text, c.text) << c.path;
    } else {
      ASSERT_FALSE(text) << c.path;
      // The chain runs from the outermost message to the cause.
      EXPECT_EQ(text.error().chain(), c.chain) << c.path;
    }
  }
}

}  // namespace
}  // namespace quendal::platform
