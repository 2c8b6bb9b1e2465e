// How `launch` reports the end of the program it ran.
#pragma once

#include <cstdint>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::main {

// Set for the launched program to the text of the toolchain it runs in.
inline constexpr std::string_view kCurrentToolchainVariable = "QUENDAL_TOOLCHAIN_MANAGER_CURRENT_TOOLCHAIN";
// Never passed on: a launched program of the family must name its own log file.
inline constexpr std::string_view kLogPrefixVariable = "QUENDAL_LOG_PREFIX";

// "exit code: " and `code`: in decimal, or in lowercase hexadecimal after "0x" when its highest bit is
// set.
std::string exit_code_text(std::int32_t code);

// The error that ends a launch whose program ended with the non-zero `code`: "Launched process exited
// with non-zero status: {}" with `code` as a signed number, asking the run to exit with `code`.
Error nonzero_exit_error(std::int32_t code);

}  // namespace quendal::main
