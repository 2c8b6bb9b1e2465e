// The process's standard output and error streams: terminal checks, terminal width and whole writes.
#pragma once

#include <cstddef>
#include <optional>
#include <quendal/common/error.hpp>
#include <string_view>

namespace quendal::platform {

enum class StdStream { Out, Err };

// Whether `stream` is connected to a terminal right now.
bool is_terminal(StdStream stream);

// The column count of the terminal behind `stream`, or none when it is no terminal or reports no size.
std::optional<std::size_t> terminal_width(StdStream stream);

// Writes all of `bytes` to `stream` with one write loop (retrying interrupted and partial writes), so
// that nothing else of this process lands inside them; the OS error of the first failing write.
Result<void> write_all(StdStream stream, std::string_view bytes);

}  // namespace quendal::platform
