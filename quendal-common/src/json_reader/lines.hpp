// Where the lines of a document begin, counted once and only as far as the places asked for, so that the
// place of a message costs no scan from the start of the text, however many messages a reading makes.
#pragma once

#include <cstddef>
#include <quendal/common/json_reader/reader.hpp>
#include <string_view>
#include <vector>

namespace quendal::json_reader {

// Shared by a reader and the readers made from it (on one thread). The document is cut into blocks of
// `kBlockBytes`, and each block counted so far keeps what precedes its start; a place is then found by
// looking at most at one block, and at only the bytes after the last place found when it lies in the
// same block (messages are mostly made in the order of the text).
class LineIndex {
 public:
  explicit LineIndex(std::string_view document) : doc_(document) {}

  // The place of byte `offset`, or of the document's end when `offset` lies past it: the 1-based line
  // that holds it and the bytes of that line before it.
  Position position_of(std::size_t offset);

 private:
  static constexpr std::size_t kBlockBytes = 1024;

  // What precedes a byte of the document.
  struct Place {
    std::size_t offset = 0;
    std::size_t line_feeds = 0;
    std::size_t line_start = 0;  // the offset just past the last line feed, or 0
  };

  // `from` moved forward to `offset` (in the same block or at the start of the next).
  Place advance(const Place& from, std::size_t offset) const;

  std::string_view doc_;
  std::vector<Place> blocks_{Place{}};  // the start of each block counted so far
  Place last_;                          // the last place found
};

}  // namespace quendal::json_reader
