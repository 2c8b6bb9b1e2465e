// The gzip decompressor of the unpacking against zlib's inflate on the same bytes, member after member as
// gzip reads them, zero bytes allowed after the last one: the same output, or both refuse. The input is
// either a gzip file as it is or a list of members that zlib compresses here, with header fields, empty
// members, padding and damage, so that most inputs reach past the first member.
#include "gzip_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"

namespace {

using namespace quendal;
using fuzz::check;

// The first byte of an input: how it is read, and whether the rest is a file or a list of members.
struct Reading {
  std::size_t input_block;
  std::size_t output_block;
  bool short_reads;  // the source gives fewer bytes than asked, in a changing pattern
  bool decode_ahead;
  bool members;
};

Reading reading_of(std::uint8_t byte) {
  static constexpr std::size_t kInput[] = {1, 7, 512, 32768};
  static constexpr std::size_t kOutput[] = {1, 13, 4096, std::size_t{1} << 20};
  Reading reading{kInput[byte & 3], kOutput[(byte >> 2) & 3], (byte & 0x10) != 0, (byte & 0x20) != 0,
                  (byte & 0x40) != 0};
  // A block is handed over for each read of the file at least: a few bytes at a time between threads
  // only slow the search down.
  if (reading.decode_ahead) {
    reading.input_block = std::max<std::size_t>(reading.input_block, 512);
    reading.output_block = std::max<std::size_t>(reading.output_block, 4096);
  }
  return reading;
}

// A gzip member of `data` made by zlib, with the header fields that `fields` picks.
std::string compress_member(std::string_view data, std::uint8_t fields) {
  static constexpr int kLevels[] = {0, 1, 6, 9};
  z_stream z{};
  const int strategy = (fields & 0x40) != 0 ? Z_FIXED : Z_DEFAULT_STRATEGY;
  check(deflateInit2(&z, kLevels[(fields >> 4) & 3], Z_DEFLATED, 16 + MAX_WBITS, 8, strategy) == Z_OK,
        "zlib's compressor starts");
  std::string extra = "BC\x02";
  std::string name = "part.tar";
  std::string comment(300, 'c');  // longer than a small read block
  gz_header header{};
  header.os = 3;
  if ((fields & 0x01) != 0) {
    header.extra = reinterpret_cast<Bytef*>(extra.data());
    header.extra_len = static_cast<uInt>(extra.size());
  }
  if ((fields & 0x02) != 0)
    header.name = reinterpret_cast<Bytef*>(name.data());
  if ((fields & 0x04) != 0)
    header.comment = reinterpret_cast<Bytef*>(comment.data());
  header.hcrc = (fields & 0x08) != 0 ? 1 : 0;
  deflateSetHeader(&z, &header);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 512, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  check(deflate(&z, Z_FINISH) == Z_STREAM_END, "zlib compresses a member at once");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The file that a list of members describes. Each record is a control byte and its operands:
// - bit 7 clear: a member; bits 0-6 pick its header fields, level and strategy (`compress_member`), then a
//   repeat count R and a length L, and L bytes that, repeated R + 1 times, are its data;
// - 0x80 | 0: zero bytes appended, 16 times the next byte (tape padding);
// - 0x80 | 1: the byte at the offset of the next two bytes (modulo the size) xored with the third;
// - 0x80 | 2: the file cut at the offset of the next two bytes (modulo the size plus one);
// - 0x80 | 3: the next byte's count of bytes after it appended as they are.
// The result's second half is the concatenated data of the members when the file is one that gzip reads:
// at least one member, nothing damaged, and padding only at the end.
std::pair<std::string, std::optional<std::string>> build(std::span<const std::uint8_t> in) {
  std::string file;
  std::string data;
  bool any = false;
  bool padded = false;
  bool damaged = false;
  std::size_t at = 0;
  const auto take = [&]() -> std::uint8_t { return at < in.size() ? in[at++] : 0; };
  while (at < in.size()) {
    const std::uint8_t control = take();
    if ((control & 0x80) == 0) {
      const std::size_t repeat = take() + std::size_t{1};
      const std::size_t length = std::min<std::size_t>(take(), in.size() - at);
      std::string piece;
      for (std::size_t i = 0; i < repeat; ++i)
        piece.append(reinterpret_cast<const char*>(in.data() + at), length);
      at += length;
      file += compress_member(piece, control);
      data += piece;
      any = true;
      damaged = damaged || padded;
      continue;
    }
    switch (control & 0x7f) {
      case 0: {
        const std::size_t count = std::size_t{16} * take();
        file.append(count, '\0');
        padded = padded || count > 0;
        break;
      }
      case 1: {
        const std::size_t offset = (std::size_t{take()} << 8) | take();
        const std::uint8_t mask = take();
        if (!file.empty() && mask != 0) {
          file[offset % file.size()] = static_cast<char>(file[offset % file.size()] ^ mask);
          damaged = true;
        }
        break;
      }
      case 2: {
        const std::size_t offset = ((std::size_t{take()} << 8) | take()) % (file.size() + 1);
        damaged = damaged || offset < file.size();
        file.resize(offset);
        break;
      }
      case 3: {
        const std::size_t length = std::min<std::size_t>(take(), in.size() - at);
        file.append(reinterpret_cast<const char*>(in.data() + at), length);
        at += length;
        damaged = damaged || length > 0;
        break;
      }
      default:
        break;
    }
  }
  return {file, any && !damaged ? std::optional<std::string>(data) : std::nullopt};
}

struct Decoded {
  std::optional<std::string> output;  // none when refused
  std::string delivered;              // the output given before the end or the refusal
};

// zlib's inflate in gzip mode, started again after each member as gzip does; only zero bytes may follow
// the last member.
Decoded zlib_gunzip(std::string_view file) {
  z_stream z{};
  check(inflateInit2(&z, 16 + MAX_WBITS) == Z_OK, "zlib's decompressor starts");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  z.avail_in = static_cast<uInt>(file.size());
  Decoded decoded;
  std::string block(65536, '\0');
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    decoded.delivered.append(block.data(), block.size() - z.avail_out);
    if (status == Z_OK)
      continue;
    if (status != Z_STREAM_END)
      break;
    const std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
    if (rest.find_first_not_of('\0') == std::string_view::npos) {
      decoded.output = decoded.delivered;
      break;
    }
    inflateReset(&z);
  }
  inflateEnd(&z);
  return decoded;
}

constexpr std::string_view kRefusals[] = {"invalid gzip header", "corrupt deflate data",
                                          "gzip checksum mismatch", "unexpected end of gzip data",
                                          "trailing garbage after gzip data"};

Decoded our_gunzip(std::string_view file, const Reading& reading) {
  std::size_t offset = 0;
  std::size_t reads = 0;
  install::GzipStream::Source source = [&](std::span<char> buffer) -> Result<std::size_t> {
    std::size_t count = std::min(buffer.size(), file.size() - offset);
    if (reading.short_reads)
      count = std::min(count, 1 + (++reads * 7919) % buffer.size());
    std::copy_n(file.data() + offset, count, buffer.data());
    offset += count;
    return count;
  };
  Decoded decoded;
  std::uint64_t reported = 0;
  // Reads the whole stream, block by block as `next` gives them.
  const auto read_all = [&](auto& gzip, const auto& next) {
    Result<> header = gzip.read_header();
    std::optional<Error> refusal = header ? std::nullopt : std::optional<Error>(header.error());
    while (!refusal) {
      const Result<std::span<const char>> block = next();
      if (!block) {
        refusal = block.error();
        break;
      }
      check(block->size() <= reading.output_block, "a block fits its buffer");
      if (block->empty())
        break;
      decoded.delivered.append(block->data(), block->size());
    }
    if (refusal) {
      check(std::find(std::begin(kRefusals), std::end(kRefusals), refusal->message()) != std::end(kRefusals),
            "a refusal is one of the decoder's own messages");
      return;
    }
    check(gzip.total_out() == decoded.delivered.size(), "the count of bytes given is kept");
    check(offset == file.size(), "the whole file is read");
    decoded.output = decoded.delivered;
  };
  if (reading.decode_ahead) {
    install::GzipDecodeAhead gzip(
        source,
        [&reported](std::size_t count) -> Result<> {
          reported += count;
          return {};
        },
        reading.input_block, reading.output_block, 2);
    read_all(gzip, [&] { return gzip.next(); });
    if (decoded.output)
      check(reported == file.size(), "every read of the file is reported");
  } else {
    install::GzipStream gzip(source, reading.input_block);
    std::vector<char> buffer(reading.output_block);
    read_all(gzip, [&]() -> Result<std::span<const char>> {
      const std::size_t count = QTRY(gzip.read(buffer));
      return std::span<const char>(buffer.data(), count);
    });
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const Reading reading = reading_of(data[0]);
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string file;
  std::optional<std::string> made;
  if (reading.members)
    std::tie(file, made) = build(rest);
  else
    file.assign(reinterpret_cast<const char*>(rest.data()), rest.size());

  const Decoded expected = zlib_gunzip(file);
  const Decoded got = our_gunzip(file, reading);
  if (made)
    check(expected.output == made, "zlib reads back the members made by zlib");
  check(got.output.has_value() == expected.output.has_value(), "both read the file, or both refuse it");
  if (got.output)
    check(*got.output == *expected.output, "both read the same bytes");
  const std::size_t common = std::min(got.delivered.size(), expected.delivered.size());
  check(got.delivered.compare(0, common, expected.delivered, 0, common) == 0,
        "what both gave before refusing is the same");
  return 0;
}
