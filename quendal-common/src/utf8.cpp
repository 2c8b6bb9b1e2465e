#include <cstdint>
#include <cstring>
#include <quendal/common/utf8.hpp>

namespace quendal::utf8 {
namespace {

constexpr std::string_view kReplacementBytes = "\xef\xbf\xbd";

// The sequence length that `lead` announces (0 when it starts none) and the range of the byte after it;
// the narrowed ranges shut out overlong forms, surrogates and values above U+10FFFF.
struct Lead {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  char32_t bits = 0;
};

// Continuation bytes (80 to BF), C0, C1 and F5 to FF match no branch and keep length 0.
Lead lead_of(unsigned char byte) {
  Lead lead;
  if (byte < 0x80) {
    lead.length = 1;
    lead.bits = byte;
  } else if (byte >= 0xc2 && byte <= 0xdf) {
    lead.length = 2;
    lead.bits = byte & 0x1f;
  } else if (byte >= 0xe0 && byte <= 0xef) {
    lead.length = 3;
    lead.bits = byte & 0x0f;
    if (byte == 0xe0)
      lead.low = 0xa0;
    if (byte == 0xed)
      lead.high = 0x9f;
  } else if (byte >= 0xf0 && byte <= 0xf4) {
    lead.length = 4;
    lead.bits = byte & 0x07;
    if (byte == 0xf0)
      lead.low = 0x90;
    if (byte == 0xf4)
      lead.high = 0x8f;
  }
  return lead;
}

}  // namespace

// `offset` must lie inside `bytes`, since the lead byte is read without a check.
Decoded decode(std::string_view bytes, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[offset + i]); };
  const Lead lead = lead_of(byte(0));
  if (lead.length == 0)
    return {kReplacement, 1, false};
  char32_t code_point = lead.bits;
  for (std::size_t i = 1; i < lead.length; ++i) {
    if (offset + i >= bytes.size())
      return {kReplacement, i, false};
    const unsigned char b = byte(i);
    // The length on failure leaves out the offending byte, so it is decoded afresh: E2 82 41 fails
    // with length 2, and 41 then reads as "A".
    if (b < (i == 1 ? lead.low : 0x80) || b > (i == 1 ? lead.high : 0xbf))
      return {kReplacement, i, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (b & 0x3f);
  }
  return {code_point, lead.length, true};
}

bool is_valid(std::string_view bytes) {
  return !first_error(bytes).has_value();
}

std::optional<std::size_t> first_error(std::string_view bytes) {
  for (std::size_t offset = 0; offset < bytes.size();) {
    // Most text is ASCII, which needs no decoding: eight bytes at once while none has its high bit set.
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    std::uint64_t word = 0;
    if (bytes.size() - offset >= sizeof word) {
      std::memcpy(&word, bytes.data() + offset, sizeof word);
      if ((word & kHighBits) == 0) {
        offset += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[offset]) < 0x80) {
      ++offset;
      continue;
    }
    const Decoded d = decode(bytes, offset);
    if (!d.valid) {
      // A sequence cut short fails at the byte after it; a byte that starts nothing fails by itself.
      if (lead_of(static_cast<unsigned char>(bytes[offset])).length == 0)
        return offset;
      return offset + d.length;
    }
    offset += d.length;
  }
  return std::nullopt;
}

std::string lossy_path(const std::filesystem::path& path) {
  return to_lossy(path.native());
}

std::string to_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t offset = 0; offset < bytes.size();) {
    const Decoded d = decode(bytes, offset);
    if (d.valid)
      out.append(bytes.substr(offset, d.length));
    else
      out.append(kReplacementBytes);
    offset += d.length;
  }
  return out;
}

std::size_t char_count(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += decode(bytes, offset).length)
    ++count;
  return count;
}

// Scans from the front, so the cost grows with `index`. For "a" followed by a three-byte
// character, index 2 gives 1, while index 1 is already a start and gives itself.
std::size_t char_start(std::string_view bytes, std::size_t index) {
  if (index >= bytes.size())
    return bytes.size();
  std::size_t offset = 0;
  while (true) {
    const std::size_t next = offset + decode(bytes, offset).length;
    if (next > index)
      return offset;
    offset = next;
  }
}

}  // namespace quendal::utf8
