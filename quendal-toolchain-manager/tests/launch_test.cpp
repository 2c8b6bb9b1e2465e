/*
 * Pins how the exit code of a launched process becomes text, and how it becomes the error that
 * ends the run with that same code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <quendal/toolchain_manager/main/launch.hpp>

namespace quendal {
namespace {

TEST(Launch, ExitCodeTextIsHexadecimalOnlyWithTheHighestBitSet) {
  struct Case {
    std::int32_t code;
    std::string text;
  };
  // The sign picks the form: 2147483647 is the last decimal one, while -1073741510 is shown as its
  // unsigned 32 bits, 0xc000013a.
  const Case cases[] = {
      {0, "exit code: 0"},
      {3, "exit code: 3"},
      {137, "exit code: 137"},
      {std::numeric_limits<std::int32_t>::max(), "exit code: 2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "exit code: 0x80000000"},
      {-1, "exit code: 0xffffffff"},
      {-1073741510, "exit code: 0xc000013a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(main::exit_code_text(c.code), c.text) << c.code;
}

TEST(Launch, NonZeroExitEndsTheRunWithTheSameCode) {
  struct Case {
    std::int32_t code;
    std::string message;
  };
  const Case cases[] = {
      {3, "Launched process exited with non-zero status: 3"},
      {137, "Launched process exited with non-zero status: 137"},
      {-1073741510, "Launched process exited with non-zero status: -1073741510"},
  };
  for (const Case& c : cases) {
    const Error error = main::nonzero_exit_error(c.code);
    // The message keeps signed decimal even for the code that `exit_code_text` shows in
    // hexadecimal. With no cause, the report is a single line.
    EXPECT_EQ(format_error_report(error), "Error: " + c.message + "\n");
    EXPECT_EQ(error.cause(), nullptr);
    EXPECT_EQ(error.exit_status(), c.code);
  }
}

}  // namespace
}  // namespace quendal
