// The current user's profile folder and entry in the system's user database.
#pragma once

#include <filesystem>
#include <optional>

namespace quendal::platform {

// The home directory of the real user id's passwd entry, or nothing when there is no entry or it
// names no directory.
std::optional<std::filesystem::path> passwd_home_dir();

// The user's profile folder: HOME when it is set and not empty, else `passwd_home_dir()`. The
// environment is read again at each call.
std::optional<std::filesystem::path> profile_folder();

}  // namespace quendal::platform
