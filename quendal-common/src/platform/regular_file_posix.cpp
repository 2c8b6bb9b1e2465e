#include <fmt/format.h>

#include <array>
#include <quendal/common/platform/regular_file.hpp>
#include <quendal/common/utf8.hpp>

namespace quendal::platform {
namespace {

Error larger_than(const std::filesystem::path& path, std::size_t max_size) {
  return Error(fmt::format("{} is larger than {} bytes", utf8::lossy_path(path), max_size),
               ErrorKind::InvalidData);
}

// The content of `file` from its position on, at most `max_size` bytes.
Result<std::string> read_at_most(const File& file, const std::filesystem::path& path, std::size_t max_size) {
  // The size only spares reading a file that is known to be too large, and the copies of a growing text:
  // the file may change while it is read, so the bound is kept on the bytes read.
  const FileStatus status = QTRY(file.status());
  if (status.size > max_size)
    return fail(larger_than(path, max_size));
  std::string text;
  text.reserve(static_cast<std::size_t>(status.size));
  std::array<char, std::size_t{64} * 1024> buffer{};
  while (true) {
    // One byte past the bound is enough to know that the file is too large.
    const std::size_t room = max_size - text.size();
    const std::size_t wanted = room < buffer.size() ? room + 1 : buffer.size();
    const std::size_t count = QTRY(file.read(std::span(buffer.data(), wanted)));
    if (count == 0)
      return text;
    if (count > room)
      return fail(larger_than(path, max_size));
    text.append(buffer.data(), count);
  }
}

}  // namespace

Result<File> open_regular_file(const std::filesystem::path& path) {
  return File::open(path, Access::Read, Creation::MustExist);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::string_view open_message,
                                      std::string_view read_message, std::size_t max_size) {
  auto file = open_regular_file(path);
  if (!file)
    return fail(std::move(file).error().context(std::string(open_message)));
  auto text = read_at_most(*file, path, max_size);
  if (!text)
    return fail(std::move(text).error().context(std::string(read_message)));
  return std::move(*text);
}

}  // namespace quendal::platform
