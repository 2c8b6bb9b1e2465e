/*
 * Checks that profile_folder() takes HOME as given, even a relative one, and falls back to the
 * passwd entry's folder when HOME is unset or empty.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <quendal/common/platform/user.hpp>
#include <quendal/testing/scoped_env.hpp>
#include <string>

namespace quendal::platform {
namespace {

using testing::ScopedEnv;

TEST(ProfileFolder, HomeWhenSetAndNotEmptyElseThePasswdEntry) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // The path copies the text, since a later getpwuid call may overwrite the storage that entry
  // points to.
  const std::filesystem::path passwd_dir = entry->pw_dir;
  struct Case {
    // nullopt stands for an unset variable, which differs from one set to an empty text.
    std::optional<std::string> home;
    std::optional<std::string> user_profile;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"/h", std::nullopt, "/h"},
      {"rel/h", std::nullopt, "rel/h"},
      {"", std::nullopt, passwd_dir},
      {std::nullopt, std::nullopt, passwd_dir},
      // The family's own variable is not this folder's business.
      {"/h", "/u", "/h"},
      {std::nullopt, "/u", passwd_dir},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv user_profile("USERPROFILE", c.user_profile);
    EXPECT_EQ(profile_folder(), c.expected) << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace quendal::platform
