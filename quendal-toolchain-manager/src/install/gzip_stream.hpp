// The gzip decompressor of the unpacking: one gzip member, its header, deflate data and trailer (CRC-32
// and length) all checked, decompressed block by block from a source of compressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <quendal/common/error.hpp>
#include <span>
#include <vector>

struct inflate_state;

namespace quendal::install {

class GzipStream {
 public:
  // Fills its argument with the next compressed bytes and gives their number; 0 at the end of the input.
  using Source = std::function<Result<std::size_t>(std::span<char>)>;

  // A stream reading `input_block` bytes per call of `source` and giving at most `output_block` bytes at
  // once.
  GzipStream(Source source, std::size_t input_block, std::size_t output_block);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Reads and checks the gzip header; must come before `next`. "invalid gzip header" when the input is
  // not gzip (or ends inside the header); the source's errors as they are; "Failed to load {library}:
  // ..." when the decompression library cannot be loaded.
  Result<> read_header();

  // The next decompressed bytes, valid until the next call; empty once the member has ended and its
  // trailer matched. "corrupt deflate data", "gzip checksum mismatch" or "unexpected end of gzip data";
  // the source's errors as they are.
  Result<std::span<const char>> next();

  // The decompressed bytes given so far.
  std::uint64_t total_out() const { return total_out_; }

 private:
  // Refills the input when it is used up; false at the end of the input.
  Result<bool> refill();

  Source source_;
  std::unique_ptr<inflate_state> state_;
  std::vector<char> input_;
  std::vector<char> output_;
  std::uint64_t total_out_ = 0;
  bool input_ended_ = false;
  bool finished_ = false;
};

}  // namespace quendal::install
