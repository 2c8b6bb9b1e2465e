#include "gzip_stream.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <quendal/common/platform/shared_library.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quendal::install {
namespace {

// ISA-L is loaded by the first archive that is unpacked, so that other runs do not load it.
#define QUENDAL_LIBISAL_FUNCTIONS(F) \
  F(isal_inflate_init)               \
  F(isal_inflate_reset)              \
  F(isal_gzip_header_init)           \
  F(isal_read_gzip_header)           \
  F(isal_inflate)

struct IsalFunctions {
  QUENDAL_LIBISAL_FUNCTIONS(QUENDAL_LIBRARY_FUNCTION)
};

QUENDAL_LOADED_LIBRARY(IsalFunctions, QUENDAL_LIBISAL_FUNCTIONS, QUENDAL_LIBISAL_SONAME, libisal)

// The table, once `read_header` has loaded it.
const IsalFunctions& isal() {
  return *libisal();
}

constexpr std::string_view kInvalidHeader = "invalid gzip header";
constexpr std::string_view kUnexpectedEnd = "unexpected end of gzip data";
constexpr std::string_view kTrailingGarbage = "trailing garbage after gzip data";

constexpr std::uint8_t kMagic[] = {0x1f, 0x8b};
// The header flags that gzip reserves, and refuses.
constexpr std::uint32_t kReservedFlags = 0xe0;

}  // namespace

GzipStream::GzipStream(Source source, std::size_t input_block)
    : source_(std::move(source)), state_(std::make_unique<inflate_state>()), input_(input_block) {}

GzipStream::~GzipStream() = default;

Result<bool> GzipStream::refill() {
  if (state_->avail_in > 0)
    return true;
  if (input_ended_)
    return false;
  const std::size_t count = QTRY(source_(input_));
  if (count == 0) {
    input_ended_ = true;
    return false;
  }
  state_->next_in = reinterpret_cast<std::uint8_t*>(input_.data());
  state_->avail_in = static_cast<std::uint32_t>(count);
  return true;
}

Result<> GzipStream::read_header() {
  if (const Result<IsalFunctions>& loaded = libisal(); !loaded)
    return fail(loaded.error());
  isal().isal_inflate_init(state_.get());
  return read_member_header(Member::First);
}

Result<> GzipStream::read_member_header(Member member) {
  isal_gzip_header header;
  isal().isal_gzip_header_init(&header);  // name, comment and extra field are not kept
  // Bytes after a member that do not begin with the magic number are trailing garbage to gzip, not a
  // member; they are looked at before the header reader takes them.
  std::size_t magic = member == Member::First ? std::size(kMagic) : 0;
  while (true) {
    if (!QTRY(refill())) {
      if (member == Member::First)
        return fail(std::string(kInvalidHeader));
      return fail(std::string(magic < std::size(kMagic) ? kTrailingGarbage : kUnexpectedEnd));
    }
    for (std::uint32_t at = 0; magic < std::size(kMagic) && at < state_->avail_in; ++at, ++magic) {
      if (state_->next_in[at] != kMagic[magic])
        return fail(std::string(kTrailingGarbage));
    }
    const int status = isal().isal_read_gzip_header(state_.get(), &header);
    if (status == ISAL_DECOMP_OK) {
      if ((header.flags & kReservedFlags) != 0)
        return fail(std::string(kInvalidHeader));
      // The header is read; the trailer's CRC-32 and length are still to be checked.
      state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
      return {};
    }
    // The header reader takes all the input it is given until the header is complete.
    if (status != ISAL_END_INPUT || state_->avail_in != 0)
      return fail(std::string(kInvalidHeader));
  }
}

Result<bool> GzipStream::next_member() {
  // Zero bytes after the last member are padding, such as a tape's last block leaves; nothing else may
  // follow them.
  bool padding = false;
  while (true) {
    if (!QTRY(refill()))
      return false;
    std::uint8_t* const begin = state_->next_in;
    std::uint8_t* const end = begin + state_->avail_in;
    std::uint8_t* const data = std::find_if(begin, end, [](std::uint8_t byte) { return byte != 0; });
    padding = padding || data != begin;
    state_->avail_in -= static_cast<std::uint32_t>(data - begin);
    state_->next_in = data;
    if (data == end)
      continue;
    if (padding)
      return fail(std::string(kTrailingGarbage));
    break;
  }
  // The reset starts a new member's header, checksum and length; the buffers stay as they are.
  std::uint8_t* const next_in = state_->next_in;
  const std::uint32_t avail_in = state_->avail_in;
  std::uint8_t* const next_out = state_->next_out;
  const std::uint32_t avail_out = state_->avail_out;
  isal().isal_inflate_reset(state_.get());
  state_->next_in = next_in;
  state_->avail_in = avail_in;
  state_->next_out = next_out;
  state_->avail_out = avail_out;
  QTRY(read_member_header(Member::Later));
  return true;
}

Result<std::size_t> GzipStream::read(std::span<char> out) {
  if (finished_)
    return 0;
  state_->next_out = reinterpret_cast<std::uint8_t*>(out.data());
  state_->avail_out = static_cast<std::uint32_t>(out.size());
  // Until some output is there: a block of compressed input can end inside a deflate header, and a member
  // can be empty.
  while (state_->avail_out == out.size()) {
    if (member_ended_) {
      member_ended_ = false;
      if (!QTRY(next_member())) {
        finished_ = true;
        break;
      }
    }
    const bool more = QTRY(refill());
    const int status = isal().isal_inflate(state_.get());
    if (status == ISAL_INCORRECT_CHECKSUM)
      return fail("gzip checksum mismatch");
    if (status != ISAL_DECOMP_OK && status != ISAL_END_INPUT && status != ISAL_OUT_OVERFLOW)
      return fail("corrupt deflate data");
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      // What follows is read by the next call when this one has output, so that a fault there comes
      // after the member's bytes.
      member_ended_ = true;
      continue;
    }
    if (!more && state_->avail_in == 0 && state_->avail_out == out.size())
      return fail(std::string(kUnexpectedEnd));
  }
  const std::size_t produced = out.size() - state_->avail_out;
  total_out_ += produced;
  return produced;
}

GzipDecodeAhead::GzipDecodeAhead(GzipStream::Source source, OnRead on_read, std::size_t input_block,
                                 std::size_t output_block, std::size_t blocks)
    : source_(std::move(source)),
      on_read_(std::move(on_read)),
      gzip_(
          [this](std::span<char> buffer) -> Result<std::size_t> {
            const std::size_t count = QTRY(source_(buffer));
            reads_->push_back(count);
            return count;
          },
          input_block),
      blocks_(std::max<std::size_t>(blocks, 1)) {
  for (Block& block : blocks_)
    block.data.resize(output_block);
}

GzipDecodeAhead::~GzipDecodeAhead() {
  if (!worker_.joinable())
    return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

Result<> GzipDecodeAhead::replay(const std::vector<std::size_t>& reads) {
  for (const std::size_t count : reads)
    QTRY(on_read_(count));
  return {};
}

Result<> GzipDecodeAhead::read_header() {
  std::vector<std::size_t> reads;
  reads_ = &reads;
  const Result<> header = gzip_.read_header();
  QTRY(replay(reads));
  QTRY(header);
  try {
    worker_ = std::thread([this] { decode(); });
  } catch (const std::system_error&) {
    // No thread to spare: `next` decodes each block itself.
  }
  return {};
}

void GzipDecodeAhead::fill(Block& block) {
  block.reads.clear();
  reads_ = &block.reads;
  Result<std::size_t> produced = gzip_.read(block.data);
  block.size = produced ? *produced : 0;
  block.failure = produced ? std::nullopt : std::optional<Error>(std::move(produced).error());
}

void GzipDecodeAhead::decode() {
  while (true) {
    std::size_t slot = 0;
    {
      std::unique_lock lock(mutex_);
      if (filled_ == blocks_.size()) {
        // Woken once half the blocks are free again, not at every block the reader frees.
        decoder_waiting_ = true;
        changed_.wait(lock, [this] { return stopping_ || filled_ <= blocks_.size() / 2; });
        decoder_waiting_ = false;
      }
      if (stopping_)
        return;
      slot = (first_ + filled_) % blocks_.size();
    }
    // Neither filled nor held by the reader: this thread's alone until it is counted as filled.
    Block& block = blocks_[slot];
    fill(block);
    const bool last = block.failure || block.size == 0;
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      ++filled_;
      decoded_all_ = last;
      wake = reader_waiting_ && (last || filled_ >= reader_wake_at());
    }
    if (wake)
      changed_.notify_all();
    if (last)
      return;
  }
}

Result<std::span<const char>> GzipDecodeAhead::next() {
  if (ended_)
    return std::span<const char>();
  Block* block = nullptr;
  if (!worker_.joinable()) {
    block = &blocks_.front();
    fill(*block);
  } else {
    std::unique_lock lock(mutex_);
    if (holding_) {
      // The block given by the last call is no longer used.
      first_ = (first_ + 1) % blocks_.size();
      --filled_;
      holding_ = false;
      if (decoder_waiting_ && filled_ <= blocks_.size() / 2)
        changed_.notify_all();
    }
    if (filled_ == 0) {
      // Woken once a few blocks are ready (or the last one), not at every block.
      reader_waiting_ = true;
      changed_.wait(lock, [this] { return filled_ >= reader_wake_at() || (filled_ > 0 && decoded_all_); });
      reader_waiting_ = false;
    }
    holding_ = true;
    block = &blocks_[first_];
  }
  QTRY(replay(block->reads));
  if (block->failure) {
    ended_ = true;
    return fail(*block->failure);
  }
  if (block->size == 0)
    ended_ = true;
  total_out_ += block->size;
  return std::span<const char>(block->data.data(), block->size);
}

}  // namespace quendal::install
