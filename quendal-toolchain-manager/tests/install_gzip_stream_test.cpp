// The gzip decompressor of the unpacking on files made by gzip and bgzip and on members made by hand with
// every header field: members one after another, padding, garbage, and faults in a later member, each read
// in input and output blocks of several sizes, with and without the decoding thread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <quendal/common/platform/process.hpp>
#include <quendal/testing/files.hpp>
#include <quendal/testing/temp_dir.hpp>
#include <string>
#include <vector>

#include "gzip_stream.hpp"

namespace quendal::install {
namespace {

namespace fs = std::filesystem;

// Works bit by bit on the reflected CRC-32 that gzip stores, without a lookup table. member() uses
// it for both the header CRC and the trailer. Empty input gives 0, because the start value of all
// ones is inverted at the end.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffff;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is mixed
    // in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// Lowest byte first, the order of gzip's integers: little_endian(6, 2) gives the bytes 06 00.
// `bytes` must not exceed 4, since a larger shift of a 32-bit value is undefined.
std::string little_endian(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i)
    text += static_cast<char>((value >> (8 * i)) & 0xff);
  return text;
}

// Text that compresses as real files do: words from a small vocabulary in a fixed pseudo-random order.
std::string words(std::size_t size, std::uint32_t seed) {
  static constexpr const char* kWords[] = {"toolchain ", "archive ", "member ", "deflate ", "block\n",
                                           "header ",    "gzip ",    "tar ",    "entry ",   "0x1f8b "};
  std::string text;
  while (text.size() < size) {
    // Unsigned arithmetic wraps around, so a seed gives the same text on every run. The word is
    // picked from the upper half because the low bits of such a generator repeat after a few
    // steps.
    seed = seed * 1103515245U + 12345U;
    text += kWords[(seed >> 16) % std::size(kWords)];
  }
  // The loop stops at or past `size`, so the last word may be cut to make the length exact.
  text.resize(size);
  return text;
}

// The output of `argv` with the file holding `data` as its last argument.
std::string run_on(std::vector<std::string> argv, std::string_view data) {
  // The directory lives until the return, so the input file exists for as long as the command
  // runs.
  const testing::TempDir dir;
  const fs::path input = dir.path() / "input";
  testing::write_file(input, data);
  argv.push_back(input.string());
  const Result<platform::CommandOutput> ran =
      platform::run_and_wait({.argv = argv,
                              .env = {},
                              .working_dir = std::nullopt,
                              .stdin_mode = platform::InputMode::Null,
                              .stdout_mode = platform::OutputMode::Capture,
                              .stderr_mode = platform::OutputMode::Capture,
                              .default_signals = {}});
  // An EXPECT is used because ASSERT cannot return from a function with a result. After a failure
  // the caller goes on with whatever output there is, or with an empty string when the command
  // could not be run.
  EXPECT_TRUE(ran && ran->success()) << argv[0] << ": " << (ran ? ran->stderr_text : ran.error().message());
  return ran ? ran->stdout_text : "";
}

// One gzip member, as gzip writes it (no name, no time).
std::string gzip(std::string_view data) {
  // Without a name the header is exactly 10 bytes long, which member() and the offsets in
  // make_cases() rely on.
  return run_on({"gzip", "-9nc"}, data);
}

// What goes into a member's header besides the magic number, the method and the fixed fields.
struct Fields {
  // An unset field leaves its flag clear, while an empty string still sets the flag: an `extra` of
  // "" writes a length of 0 and no data.
  std::optional<std::string> extra = std::nullopt;
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> comment = std::nullopt;
  bool header_crc = false;
  std::uint8_t reserved_flags = 0;
  // 8 is deflate, the method that gzip files use; any other value makes a header that must be
  // refused.
  std::uint8_t method = 8;
};

// A member of `data` with the header that `fields` describe, around gzip's own deflate data.
std::string member(std::string_view data, const Fields& fields) {
  const std::string made = gzip(data);
  // Drops the 10 bytes of fixed header and the 8 bytes of trailer, 18 in all, and keeps the raw
  // deflate data between them.
  const std::string deflate = made.substr(10, made.size() - 18);
  std::uint8_t flags = fields.reserved_flags;
  flags |= fields.header_crc ? 0x02 : 0;
  flags |= fields.extra ? 0x04 : 0;
  flags |= fields.name ? 0x08 : 0;
  flags |= fields.comment ? 0x10 : 0;
  // The explicit length makes the string exactly two bytes. With method, flags, four bytes of time
  // and two more bytes, the fixed part comes to 10. The optional parts follow in the order that
  // the format prescribes: extra, name, comment, header CRC.
  std::string header = std::string("\x1f\x8b", 2) + static_cast<char>(fields.method) +
                       static_cast<char>(flags) + little_endian(1700000000, 4) + std::string("\x02\x03", 2);
  if (fields.extra)
    header += little_endian(static_cast<std::uint32_t>(fields.extra->size()), 2) + *fields.extra;
  // Name and comment carry no length; a reader finds their end by the zero byte, so the text
  // itself must not contain one.
  if (fields.name)
    header += *fields.name + '\0';
  if (fields.comment)
    header += *fields.comment + '\0';
  // This has to stay the last header step, because the CRC covers every header byte before it.
  // Only its low 16 bits are stored.
  if (fields.header_crc)
    header += little_endian(crc32(header) & 0xffff, 2);
  // The trailer describes the uncompressed data: its CRC-32, then its length.
  return header + deflate + little_endian(crc32(data), 4) +
         little_endian(static_cast<std::uint32_t>(data.size()), 4);
}

// The XOR with a non-zero value changes the byte whatever it was, so the result differs from the
// input in exactly one place. An offset past the end throws.
std::string flipped(std::string bytes, std::size_t at) {
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x55);
  return bytes;
}

// A fault in a header is found once the members before it are done, so their output can be
// compared exactly. With a fault in the deflate data or the trailer, how much of that member was
// already handed out may depend on the block sizes.
enum class Delivered {
  Whole,   // all of `output` comes before the end or the error
  Prefix,  // what comes before the error is the start of `output`
};

struct Case {
  std::string what;
  std::string bytes;
  std::string output;
  std::string error;  // empty when the input is read to its end
  Delivered delivered = Delivered::Whole;
};

std::vector<Case> make_cases() {
  const std::string a = words(5000, 1);
  const std::string b = words(7000, 2);
  const std::string big = words(300000, 3);
  // A tar stream of two files, cut where the second entry begins and inside the first one's data.
  const std::string tar = run_on({"/usr/bin/python3", "-c", R"(
import io, sys, tarfile
out = io.BytesIO()
with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
    for name in ("a.txt", "b.txt"):
        data = open(sys.argv[1], "rb").read()
        info = tarfile.TarInfo(name)
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
sys.stdout.buffer.write(out.getvalue())
)"},
                                 a);
  // One 512-byte header and the data rounded up to whole 512-byte blocks: 5000 bytes take 10
  // blocks, 5120 bytes, so the second entry begins at 5632.
  const std::size_t entry_boundary = 512 + (a.size() + 511) / 512 * 512;
  const std::string one = gzip(a);
  const std::string two = gzip(b);
  const std::string empty = gzip("");
  const std::string zeros(10240, '\0');
  // A bgzip block holds less than 64 KiB of data, so 300000 bytes become several members.
  const std::string bgzip = run_on({"bgzip", "-c"}, big);
  const std::string big_member = gzip(big);
  // The length of 6 keeps the zero bytes in the extra field, at which a plain C string would end.
  const Fields all_fields{.extra = std::string("BC\x02\x00\x10\x00", 6),
                          .name = "part2.tar",
                          .comment = "the rest",
                          .header_crc = true};

  const std::string garbage = "trailing garbage after gzip data";
  const std::string invalid = "invalid gzip header";
  const std::string cut = "unexpected end of gzip data";
  // After a member, bytes that do not begin with both magic bytes count as garbage, while 1f 8b
  // promises a header, so ending there is a cut. The offsets follow the layout: with only a header
  // CRC set, it starts at byte 10; size - 8 is the first byte of the CRC-32 and size - 1 the top
  // byte of the length. The 0x07 put at byte 10 starts the deflate data with a final block of the
  // reserved type 3.
  return {
      {"one member", one, a, ""},
      {"two members", one + two, a + b, ""},
      {"a tar stream cut at an entry boundary",
       gzip(tar.substr(0, entry_boundary)) + gzip(tar.substr(entry_boundary)), tar, ""},
      {"a tar stream cut inside an entry", gzip(tar.substr(0, 700)) + gzip(tar.substr(700)), tar, ""},
      {"an empty first member", empty + one, a, ""},
      {"empty members only", empty + empty, "", ""},
      {"bgzip's blocks and its empty last block", bgzip, big, ""},
      {"zero bytes after the last member", one + two + zeros, a + b, ""},
      {"every optional header field in a later member", one + member(b, all_fields), a + b, ""},
      {"an empty extra field in a later member", one + member(b, {.extra = ""}), a + b, ""},
      {"a name in a later member", one + member(b, {.name = "b"}), a + b, ""},
      {"a comment in a later member", one + member(b, {.comment = std::string(70000, 'c')}), a + b, ""},
      {"a header CRC in a later member", one + member(b, {.header_crc = true}), a + b, ""},

      {"text after the last member", one + "x\n", a, garbage},
      {"a member after zero bytes", one + zeros + two, a, garbage},
      {"a lone first byte of the magic number", one + "\x1f", a, garbage},
      {"the magic number's first byte and another", one + std::string("\x1f\x00\x00", 3), a, garbage},
      {"the magic number alone", one + "\x1f\x8b", a, cut},
      {"reserved flag bits in the first member", member(a, {.reserved_flags = 0x20}), "", invalid},
      {"reserved flag bits in a later member", one + member(b, {.reserved_flags = 0x80}), a, invalid},
      {"reserved flag bits with every field in a later member",
       one + member(b,
                    {.extra = "xy", .name = "n", .comment = "c", .header_crc = true, .reserved_flags = 0x40}),
       a, invalid},
      {"another method in a later member", one + member(b, {.method = 7}), a, invalid},
      {"a wrong header CRC in a later member", one + flipped(member(b, {.header_crc = true}), 10), a,
       invalid},
      {"a later member cut inside its header", one + member(b, all_fields).substr(0, 20), a, cut},
      {"a later member cut inside its deflate data", one + big_member.substr(0, big_member.size() / 2),
       a + big, cut, Delivered::Prefix},
      {"a later member cut inside its trailer", one + two.substr(0, two.size() - 3), a + b, cut,
       Delivered::Prefix},
      {"a wrong CRC-32 in a later member", one + flipped(two, two.size() - 8), a + b,
       "gzip checksum mismatch", Delivered::Prefix},
      {"a wrong length in a later member", one + flipped(two, two.size() - 1), a + b,
       "gzip checksum mismatch", Delivered::Prefix},
      {"corrupt deflate data in a later member", one + two.substr(0, 10) + '\x07' + two.substr(11), a + b,
       "corrupt deflate data", Delivered::Prefix},
  };
}

// Built once, on first use, and shared by the parameter sets, since making the cases starts many
// external programs.
const std::vector<Case>& cases() {
  static const std::vector<Case> made = make_cases();
  return made;
}

enum class Decoder { Stream, DecodeAhead };

struct Reading {
  Decoder decoder;
  std::size_t input_block;
  std::size_t output_block;
};

struct Decoded {
  std::string output;
  std::string error;  // empty when the whole input was read
  std::uint64_t total_out = 0;
  std::size_t reported = 0;  // the bytes of the source's reads, as the decoding thread reports them
};

Decoded decode(std::string_view bytes, const Reading& reading) {
  std::size_t offset = 0;
  // `offset` is held by reference, so the source must not be used after this function returns. A
  // read at the end of the input gives 0 bytes.
  GzipStream::Source source = [&offset, bytes](std::span<char> buffer) -> Result<std::size_t> {
    const std::size_t count = std::min(buffer.size(), bytes.size() - offset);
    std::copy_n(bytes.data() + offset, count, buffer.data());
    offset += count;
    return count;
  };
  Decoded decoded;
  // Reads the whole stream, block by block as `next` gives them.
  const auto read_all = [&decoded](auto& gzip, const auto& next) {
    // The header is read before the first block. When the first member's header is refused there
    // is no output, and total_out stays 0.
    if (const Result<> header = gzip.read_header(); !header) {
      decoded.error = header.error().message();
      return;
    }
    while (true) {
      const Result<std::span<const char>> block = next();
      if (!block) {
        decoded.error = block.error().message();
        break;
      }
      // An empty block marks the end of the stream, not a pause.
      if (block->empty())
        break;
      decoded.output.append(block->data(), block->size());
    }
    decoded.total_out = gzip.total_out();
  };
  if (reading.decoder == Decoder::Stream) {
    GzipStream gzip(source, reading.input_block);
    // The same buffer serves every read, so a block is valid only until the next one; read_all
    // copies it out before it asks again.
    std::vector<char> buffer(reading.output_block);
    read_all(gzip, [&]() -> Result<std::span<const char>> {
      const std::size_t count = QTRY(gzip.read(buffer));
      return std::span<const char>(buffer.data(), count);
    });
  } else {
    // The progress callback writes into `decoded`, which therefore has to outlive this object; the
    // object ends with this branch.
    GzipDecodeAhead gzip(
        source,
        [&decoded](std::size_t count) -> Result<> {
          decoded.reported += count;
          return {};
        },
        reading.input_block, reading.output_block, 2);
    read_all(gzip, [&] { return gzip.next(); });
  }
  return decoded;
}

class GzipStreamReading : public ::testing::TestWithParam<Reading> {};

TEST_P(GzipStreamReading, ReadsEveryMemberAndRefusesWhatGzipRefuses) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = decode(c.bytes, GetParam());
    EXPECT_EQ(decoded.error, c.error);
    if (c.delivered == Delivered::Whole) {
      EXPECT_EQ(decoded.output.size(), c.output.size());
      // Compared as a bool so that a mismatch does not print hundreds of kilobytes; the size check
      // before it gives a readable hint.
      EXPECT_TRUE(decoded.output == c.output);
    } else {
      EXPECT_LE(decoded.output.size(), c.output.size());
      // An empty output passes too, since nothing of the earlier members is demanded here.
      EXPECT_TRUE(c.output.starts_with(decoded.output));
    }
    if (c.error.empty()) {
      EXPECT_EQ(decoded.total_out, c.output.size());
      if (GetParam().decoder == Decoder::DecodeAhead) {
        EXPECT_EQ(decoded.reported, c.bytes.size());  // the progress reaches the end of the file
      }
    }
  }
}

// Input blocks of 1, 3 and 5 bytes split header fields and trailers across reads. The output block
// of 1 MiB is larger than the largest expected output, 305000 bytes.
INSTANTIATE_TEST_SUITE_P(Blocks, GzipStreamReading,
                         ::testing::Values(Reading{Decoder::Stream, 1, 1}, Reading{Decoder::Stream, 3, 7},
                                           Reading{Decoder::Stream, 32768, std::size_t{1} << 20},
                                           Reading{Decoder::DecodeAhead, 5, 64},
                                           Reading{Decoder::DecodeAhead, 32768, std::size_t{1} << 20}),
                         [](const ::testing::TestParamInfo<Reading>& param) {
                           // Gives names such as StreamIn3Out7: GoogleTest wants them unique and
                           // without spaces or punctuation.
                           return fmt::format(
                               "{}In{}Out{}",
                               param.param.decoder == Decoder::Stream ? "Stream" : "DecodeAhead",
                               param.param.input_block, param.param.output_block);
                         });

}  // namespace
}  // namespace quendal::install
