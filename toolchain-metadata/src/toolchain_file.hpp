// Reading a toolchain's own description file whole, with the two failure messages of its reader.
#pragma once

#include <filesystem>
#include <quendal/common/error.hpp>
#include <string>
#include <string_view>

namespace quendal::metadata::detail {

// The whole content of the regular file at `path`, closed again before returning. A failure to open it
// (or a file of another kind) is the operating system's error under `open_message`; a failure while
// reading it is the operating system's error under `read_message`, since it ends the reading of the
// document.
Result<std::string> read_toolchain_file(const std::filesystem::path& path, std::string_view open_message,
                                        std::string_view read_message);

}  // namespace quendal::metadata::detail
