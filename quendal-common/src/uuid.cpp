/*
 * Makes a random version 4 UUID as 32 lower-case hexadecimal digits, without hyphens.
 */
#include <array>
#include <cstdint>
#include <quendal/common/platform/random.hpp>
#include <quendal/common/uuid.hpp>

namespace quendal::uuid {

std::string new_v4_hex() {
  std::array<std::uint8_t, 16> bytes{};
  platform::random_bytes(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Six bits stay random, so the 17th digit of the text is 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

}  // namespace quendal::uuid
