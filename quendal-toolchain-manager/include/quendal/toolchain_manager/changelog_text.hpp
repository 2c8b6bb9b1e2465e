// The toolchain manager's built-in changelog, newest release first.
#pragma once

#include <string_view>

namespace quendal::changelog {

extern const std::string_view kToolchainManagerChangelog;

}  // namespace quendal::changelog
