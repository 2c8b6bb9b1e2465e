/*
 * Finds the user's home directory: HOME if it is set and not empty, otherwise the password
 * database entry of the real user id.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <quendal/common/platform/user.hpp>
#include <vector>

namespace quendal::platform {

std::optional<std::filesystem::path> passwd_home_dir() {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles, for instance from 1024 to 2048,
    // until it has reached 1 MiB.
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == EINTR)
      continue;
    break;
  }
  // A user without an entry is not an error in `rc`; only the null `found` shows it.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> profile_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return std::filesystem::path(home);
  return passwd_home_dir();
}

}  // namespace quendal::platform
