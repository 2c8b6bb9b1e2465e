// SHA-256 and SHA-512 digests, fed piece by piece (also from a thread of their own), and their hexadecimal
// text.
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

// A digest computed in a thread of its own, fed through a ring of `blocks` (at least 2) buffers of
// `block_size` bytes, so that the caller can use each block (write it to a file, say) while the earlier
// ones are hashed, with memory bounded by the ring. The caller fills `buffer()`, uses it, then hands it
// on with `submit`; a submitted buffer is never touched by the caller again. The hashing thread never
// outlives the value: dropping it stops the thread, wherever it is. Without a thread to spare, `submit`
// hashes in the calling thread. Errors are those of `Hasher`.
class BackgroundHasher {
 public:
  static Result<BackgroundHasher> create(Algorithm algorithm, std::size_t block_size, std::size_t blocks);
  ~BackgroundHasher();
  BackgroundHasher(BackgroundHasher&&) noexcept;
  BackgroundHasher& operator=(BackgroundHasher&&) noexcept;
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // The buffer to fill next, `block_size` bytes; the same one until it is submitted.
  std::span<char> buffer();

  // Hands the first `size` bytes of `buffer()` to the hashing thread, then waits, if need be, until a
  // buffer is free again. The error is that of hashing an earlier block, once it has happened.
  [[nodiscard]] Result<void> submit(std::size_t size);

  // Waits until every submitted byte is hashed and gives the digest of them all; the hashing thread has
  // ended afterwards, and the hasher takes no more bytes.
  [[nodiscard]] Result<std::vector<std::uint8_t>> finish();

 private:
  struct State;
  explicit BackgroundHasher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The digest of `text` in one call.
Result<std::vector<std::uint8_t>> of(Algorithm algorithm, std::string_view text);

// `bytes` as lower-case hexadecimal text, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace quendal::digest
