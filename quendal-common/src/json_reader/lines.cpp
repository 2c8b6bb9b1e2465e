/*
 * Turns byte offsets into lines and columns by counting line feeds onward from the nearest place
 * already known.
 */
#include "lines.hpp"

#include <algorithm>

namespace quendal::json_reader {

LineIndex::Place LineIndex::advance(const Place& from, std::size_t offset) const {
  const std::string_view bytes = doc_.substr(from.offset, offset - from.offset);
  Place to{offset, from.line_feeds + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')),
           from.line_start};
  if (const std::size_t last = bytes.rfind('\n'); last != std::string_view::npos)
    to.line_start = from.offset + last + 1;
  return to;
}

Position LineIndex::position_of(std::size_t offset) {
  offset = std::min(offset, doc_.size());
  const std::size_t block = offset / kBlockBytes;
  // Offset 2500 lies in block 2, so the starts of blocks 1 and 2, at 1024 and 2048, are added
  // first if missing.
  while (blocks_.size() <= block)
    blocks_.push_back(advance(blocks_.back(), blocks_.size() * kBlockBytes));
  const Place& start = blocks_[block];
  // Counting only runs forward, so an earlier place in the block restarts from its beginning.
  const bool after_last = last_.offset >= start.offset && last_.offset <= offset;
  last_ = advance(after_last ? last_ : start, offset);
  return Position{1 + last_.line_feeds, offset - last_.line_start};
}

}  // namespace quendal::json_reader
