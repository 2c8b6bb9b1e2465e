// The current user's entry in the system's user database.
#pragma once

#include <filesystem>
#include <optional>

namespace quendal::platform {

// The home directory of the real user id's passwd entry, or nothing when there is no entry or it
// names no directory.
std::optional<std::filesystem::path> passwd_home_dir();

}  // namespace quendal::platform
