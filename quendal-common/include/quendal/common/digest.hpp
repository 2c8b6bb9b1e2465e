// SHA-256 and SHA-512 digests, fed piece by piece, and their hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <quendal/common/error.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendal::digest {

enum class Algorithm { Sha256, Sha512 };

// A running digest: `update` any number of times, then `finish`. The crypto library can refuse a step
// only when it is broken or out of memory; that is the error "OpenSSL digest failure in {step}", which no
// result may hide.
class Hasher {
 public:
  static Result<Hasher> create(Algorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  // Feeds `bytes` into the digest.
  [[nodiscard]] Result<void> update(std::span<const std::byte> bytes);
  [[nodiscard]] Result<void> update(std::string_view text);

  // The digest of everything fed so far; the hasher starts again empty afterwards.
  [[nodiscard]] Result<std::vector<std::uint8_t>> finish();

 private:
  struct State;
  explicit Hasher(Algorithm algorithm);
  Algorithm algorithm_;
  std::unique_ptr<State> state_;
};

// The digest of `text` in one call.
Result<std::vector<std::uint8_t>> of(Algorithm algorithm, std::string_view text);

// `bytes` as lower-case hexadecimal text, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace quendal::digest
