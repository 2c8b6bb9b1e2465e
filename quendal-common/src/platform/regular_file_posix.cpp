/*
 * Opens files for reading and reads one whole into a string. Each of the two steps adds its own
 * caller-supplied message to an error, so a failure to open can be told from a failure to read.
 */
#include <quendal/common/platform/regular_file.hpp>

namespace quendal::platform {

Result<File> open_regular_file(const std::filesystem::path& path) {
  return File::open(path, Access::Read, Creation::MustExist);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::string_view open_message,
                                      std::string_view read_message) {
  auto file = open_regular_file(path);
  if (!file)
    return fail(std::move(file).error().context(std::string(open_message)));
  auto text = file->read_to_end();
  if (!text)
    return fail(std::move(text).error().context(std::string(read_message)));
  return std::move(*text);
}

}  // namespace quendal::platform
