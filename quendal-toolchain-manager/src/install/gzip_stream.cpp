#include "gzip_stream.hpp"

#include <isa-l/igzip_lib.h>

#include <quendal/common/platform/shared_library.hpp>

namespace quendal::install {
namespace {

// ISA-L is loaded by the first archive that is unpacked, so that other runs do not load it.
#define QUENDAL_LIBISAL_FUNCTIONS(F) \
  F(isal_inflate_init)               \
  F(isal_gzip_header_init)           \
  F(isal_read_gzip_header)           \
  F(isal_inflate)

struct IsalFunctions {
  QUENDAL_LIBISAL_FUNCTIONS(QUENDAL_LIBRARY_FUNCTION)
};

Result<IsalFunctions> load_libisal() {
  const platform::SharedLibrary library = QTRY(platform::SharedLibrary::open(QUENDAL_LIBISAL_SONAME));
  IsalFunctions table;
  QUENDAL_LIBISAL_FUNCTIONS(QUENDAL_BIND_LIBRARY_FUNCTION)
  return table;
}

const Result<IsalFunctions>& libisal() {
  static const Result<IsalFunctions> table = load_libisal();
  return table;
}

// The table, once `read_header` has loaded it.
const IsalFunctions& isal() {
  return *libisal();
}

}  // namespace

GzipStream::GzipStream(Source source, std::size_t input_block, std::size_t output_block)
    : source_(std::move(source)),
      state_(std::make_unique<inflate_state>()),
      input_(input_block),
      output_(output_block) {}

GzipStream::~GzipStream() = default;

Result<bool> GzipStream::refill() {
  // A new block overwrites input_, so one is read only when isa-l has used up the old one.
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
  isal_gzip_header header;
  isal().isal_gzip_header_init(&header);  // name, comment and extra field are not kept
  while (true) {
    if (!QTRY(refill()))
      return fail("invalid gzip header");
    const int status = isal().isal_read_gzip_header(state_.get(), &header);
    if (status == ISAL_DECOMP_OK) {
      // The header is read; the trailer's CRC-32 and length are still to be checked.
      state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
      return {};
    }
    if (status != ISAL_END_INPUT)
      return fail("invalid gzip header");
  }
}

Result<std::span<const char>> GzipStream::next() {
  if (finished_)
    return std::span<const char>();
  state_->next_out = reinterpret_cast<std::uint8_t*>(output_.data());
  state_->avail_out = static_cast<std::uint32_t>(output_.size());
  // Until some output is there: a block of compressed input can end inside a deflate header.
  while (state_->avail_out == output_.size()) {
    const bool more = QTRY(refill());
    const int status = isal().isal_inflate(state_.get());
    if (status == ISAL_INCORRECT_CHECKSUM)
      return fail("gzip checksum mismatch");
    if (status != ISAL_DECOMP_OK && status != ISAL_END_INPUT && status != ISAL_OUT_OVERFLOW)
      return fail("corrupt deflate data");
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      finished_ = true;
      break;
    }
    if (!more && state_->avail_in == 0 && state_->avail_out == output_.size())
      return fail("unexpected end of gzip data");
  }
  const std::size_t produced = output_.size() - state_->avail_out;
  total_out_ += produced;
  return std::span<const char>(output_.data(), produced);
}

}  // namespace quendal::install
