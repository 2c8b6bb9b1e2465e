/*
 * Opens the file and reads it to its end as two separate steps, each with its own message, so that
 * the outermost message tells which step failed.
 */
#include "toolchain_file.hpp"

#include <quendal/common/platform/regular_file.hpp>

namespace quendal::metadata::detail {

Result<std::string> read_toolchain_file(const std::filesystem::path& path, std::string_view open_message,
                                        std::string_view read_message) {
  auto file = platform::open_regular_file(path);
  if (!file)
    return fail(std::move(file).error().context(std::string(open_message)));
  auto text = file->read_to_end();
  if (!text)
    return fail(std::move(text).error().context(std::string(read_message)));
  // `*text` is an lvalue, so without the move the whole content would be copied.
  return std::move(*text);
}

}  // namespace quendal::metadata::detail
