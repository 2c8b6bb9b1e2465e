/*
 * Pins the text names of the configuration variables: each of the two exact spellings parses to
 * its variable, and other input is refused with a message that can be shown to the user.
 */
#include <gtest/gtest.h>

#include <quendal/toolchain_manager/config/variable.hpp>

namespace quendal::config {
namespace {

TEST(ConfigVariable, NamesAreExact) {
  EXPECT_EQ(variable_from_text("install-dir").value(), ConfigVariable::InstallDir);
  EXPECT_EQ(variable_from_text("toolchain-index").value(), ConfigVariable::ToolchainIndexUrl);
  struct Case {
    const char* text;
    const char* message;
  };
  // Matching is case-sensitive and trims nothing, so a leading space is enough to be refused.
  // Empty input gets a message of its own, without the list of names.
  const Case refused[] = {
      {"", "input was empty"},
      {"foo", "unknown variable 'foo' (available variables: [\"install-dir\", \"toolchain-index\"])"},
      {"Install-Dir",
       "unknown variable 'Install-Dir' (available variables: [\"install-dir\", \"toolchain-index\"])"},
      {" install-dir",
       "unknown variable ' install-dir' (available variables: [\"install-dir\", \"toolchain-index\"])"},
  };
  for (const auto& c : refused) {
    const auto r = variable_from_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(display_variable_error(r.error()), c.message);
  }
}

}  // namespace
}  // namespace quendal::config
