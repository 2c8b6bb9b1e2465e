// Who this program is: its name, its version record and its built-in changelog.
#pragma once

#include <quendal/common/build_info.hpp>
#include <quendal/common/version.hpp>
#include <string_view>

namespace quendal::program {

// One fixed text: the version record's name, the tool name of the help and licence displays, and the
// tool folder of the configuration and cache directories.
inline constexpr std::string_view kProgramName = "quendal-toolchain-manager";
inline constexpr std::string_view kProgramVersion = build::kProjectVersion;
inline constexpr std::string_view kLogTarget = "quendal_toolchain_manager";

// This build's version record.
version::VersionInfo tool_version_info();

// The changelog, newest release first; lines end in CR LF.
extern const std::string_view kChangelog;

}  // namespace quendal::program
