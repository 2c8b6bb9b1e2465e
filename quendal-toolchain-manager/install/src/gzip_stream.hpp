// The gzip decompressor of the unpacking: every gzip member of the input one after the other, as gzip
// reads them, each with its header, deflate data and trailer (CRC-32 and length) checked, decompressed
// block by block from a source of compressed bytes. Only zero bytes may follow the last member.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <quendal/common/error.hpp>
#include <span>
#include <thread>
#include <vector>

struct inflate_state;

namespace quendal::install {

class GzipStream {
 public:
  // Fills its argument with the next compressed bytes and gives their number; 0 at the end of the input.
  using Source = std::function<Result<std::size_t>(std::span<char>)>;

  // A stream reading `input_block` bytes per call of `source`.
  GzipStream(Source source, std::size_t input_block);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Reads and checks the first member's gzip header; must come before `read`. "invalid gzip header" when
  // the input is not gzip (or ends inside the header, or sets a reserved flag); the source's errors as
  // they are; "Failed to load {library}: ..." when the decompression library cannot be loaded.
  Result<> read_header();

  // Writes the next decompressed bytes into `out` (not empty) and gives their number; 0 once the last
  // member has ended, its trailer matched and nothing but zero bytes followed it. "corrupt deflate data",
  // "gzip checksum mismatch" or "unexpected end of gzip data" (also inside a later member's header);
  // "invalid gzip header" for a later member's header; "trailing garbage after gzip data" when what
  // follows a member is neither a member nor zero bytes to the end; the source's errors as they are. The
  // bytes of one call end where their member ends.
  Result<std::size_t> read(std::span<char> out);

  // The decompressed bytes given so far.
  std::uint64_t total_out() const { return total_out_; }

 private:
  // Refills the input when it is used up; false at the end of the input.
  Result<bool> refill();
  enum class Member { First, Later };
  // Reads the header of a `member`: the first one's errors are those of `read_header`, a later one's
  // those that `read` gives for it.
  Result<> read_member_header(Member member);
  // After a member's trailer: reads the next member's header, or gives false when the input ends,
  // perhaps after zero bytes.
  Result<bool> next_member();

  Source source_;
  std::unique_ptr<inflate_state> state_;
  std::vector<char> input_;
  std::uint64_t total_out_ = 0;
  bool input_ended_ = false;
  bool member_ended_ = false;  // its trailer matched; what follows is not read yet
  bool finished_ = false;
};

// A gzip stream decompressed in a thread of its own, up to `blocks` blocks of `output_block` bytes ahead
// of its reader, so that the decompression and the use of its output run side by side. The source is
// called in that thread; the number of bytes of each of its reads is handed to `on_read` in the reader's
// thread, in order, before the bytes decompressed from them, as though the reader had read them itself.
// Errors are those of `GzipStream`, and `on_read`'s as they are.
class GzipDecodeAhead {
 public:
  using OnRead = std::function<Result<>(std::size_t)>;

  GzipDecodeAhead(GzipStream::Source source, OnRead on_read, std::size_t input_block,
                  std::size_t output_block, std::size_t blocks);
  // Stops the decompression, wherever it is.
  ~GzipDecodeAhead();
  GzipDecodeAhead(const GzipDecodeAhead&) = delete;
  GzipDecodeAhead& operator=(const GzipDecodeAhead&) = delete;

  // As `GzipStream::read_header`, in the calling thread; then starts the decompression.
  Result<> read_header();

  // The next block of decompressed bytes, as `GzipStream::read` gives them into a buffer of
  // `output_block` bytes: empty at the end, with its errors. The block stays valid until the next call.
  Result<std::span<const char>> next();

  // The decompressed bytes given by `next` so far.
  std::uint64_t total_out() const { return total_out_; }

 private:
  struct Block {
    std::vector<char> data;
    std::size_t size = 0;
    std::vector<std::size_t> reads;  // the source's reads that this block took
    std::optional<Error> failure;
  };

  // Decompresses the next block into `block`.
  void fill(Block& block);
  // The decompressing thread's loop.
  void decode();
  Result<> replay(const std::vector<std::size_t>& reads);

  GzipStream::Source source_;
  OnRead on_read_;
  GzipStream gzip_;
  std::vector<std::size_t>* reads_ = nullptr;  // where the source's reads are noted now
  std::vector<Block> blocks_;                  // a ring: `filled_` blocks from `first_` on are ready
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t first_ = 0;
  std::size_t filled_ = 0;
  bool holding_ = false;  // the reader still uses the block at `first_`
  bool stopping_ = false;
  // Each side, when it has to wait for the other, is woken only once it can go on for a while: a wake-up
  // costs the side that gives it more than a block's worth of its work.
  bool reader_waiting_ = false;
  bool decoder_waiting_ = false;
  bool decoded_all_ = false;  // the last block (the end, or a failure) is among those filled
  std::size_t reader_wake_at() const { return std::max<std::size_t>(blocks_.size() / 2, 1); }
  bool ended_ = false;
  std::uint64_t total_out_ = 0;
  std::thread worker_;
};

}  // namespace quendal::install
