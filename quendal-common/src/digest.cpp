#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <quendal/common/digest.hpp>
#include <quendal/common/platform/shared_library.hpp>
#include <system_error>
#include <thread>

namespace quendal::digest {
namespace {

// The crypto library is loaded by the first digest, so that runs that compute none do not load it.
#define QUENDAL_LIBCRYPTO_FUNCTIONS(F) \
  F(EVP_MD_CTX_new)                    \
  F(EVP_MD_CTX_free)                   \
  F(EVP_sha256)                        \
  F(EVP_sha512)                        \
  F(EVP_DigestInit_ex)                 \
  F(EVP_DigestUpdate)                  \
  F(EVP_DigestFinal_ex)

struct CryptoFunctions {
  QUENDAL_LIBCRYPTO_FUNCTIONS(QUENDAL_LIBRARY_FUNCTION)
};

QUENDAL_LOADED_LIBRARY(CryptoFunctions, QUENDAL_LIBCRYPTO_FUNCTIONS, QUENDAL_LIBCRYPTO_SONAME, libcrypto)

// The table, once `Hasher::create` has loaded it: every other use has a hasher in hand.
const CryptoFunctions& crypto() {
  return *libcrypto();
}

}  // namespace

struct Hasher::State {
  struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { crypto().EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context;
};

namespace {

const EVP_MD* md_of(Algorithm algorithm) {
  return algorithm == Algorithm::Sha256 ? crypto().EVP_sha256() : crypto().EVP_sha512();
}

// The SHA-2 digests are part of every OpenSSL build; a step that fails means memory is exhausted or the
// library is broken.
std::unexpected<Error> digest_failure(std::string_view step) {
  return failf("OpenSSL digest failure in {}", step);
}

Result<void> start(EVP_MD_CTX* context, Algorithm algorithm) {
  if (crypto().EVP_DigestInit_ex(context, md_of(algorithm), nullptr) != 1)
    return digest_failure("EVP_DigestInit_ex");
  return {};
}

}  // namespace

Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {}

Result<Hasher> Hasher::create(Algorithm algorithm) {
  if (const Result<CryptoFunctions>& loaded = libcrypto(); !loaded)
    return fail(loaded.error());
  Hasher hasher(algorithm);
  hasher.state_->context.reset(crypto().EVP_MD_CTX_new());
  if (!hasher.state_->context)
    return digest_failure("EVP_MD_CTX_new");
  QTRY(start(hasher.state_->context.get(), algorithm));
  return hasher;
}

// Defaulted at this point because destroying or moving the state pointer needs the complete State
// type.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

Result<void> Hasher::update(std::span<const std::byte> bytes) {
  if (bytes.empty())
    return {};
  if (crypto().EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1)
    return digest_failure("EVP_DigestUpdate");
  return {};
}

Result<void> Hasher::update(std::string_view text) {
  return update(std::as_bytes(std::span(text.data(), text.size())));
}

Result<std::vector<std::uint8_t>> Hasher::finish() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> buffer{};
  unsigned int length = 0;
  if (crypto().EVP_DigestFinal_ex(state_->context.get(), buffer.data(), &length) != 1)
    return digest_failure("EVP_DigestFinal_ex");
  QTRY(start(state_->context.get(), algorithm_));
  return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + length);
}

struct BackgroundHasher::State {
  // The blocks are left uninitialised: their pages are touched first by the thread that fills them.
  State(Hasher made, std::size_t size, std::size_t count)
      : hasher(std::move(made)), block_size(size), sizes(count, 0) {
    for (std::size_t i = 0; i < count; ++i)
      blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
  }

  // The hashing thread's loop: the submitted blocks in order, until the hasher is stopped or closed and
  // every block is done. After a failure the blocks are only given back, so that `submit` never waits in
  // vain.
  void serve() {
    for (;;) {
      std::size_t slot = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping || queued > 0 || closed; });
        if (stopping || queued == 0)
          return;
        slot = first;
      }
      // Submitted and not yet given back: this thread's alone.
      Result<void> hashed =
          failure ? Result<void>() : hasher.update(std::as_bytes(std::span(blocks[slot].get(), sizes[slot])));
      {
        const std::lock_guard lock(mutex);
        if (!hashed)
          failure = std::move(hashed).error();
        first = (first + 1) % blocks.size();
        --queued;
      }
      changed.notify_all();
    }
  }

  // The block that the caller fills: the one after those submitted.
  std::size_t filling() const { return (first + queued) % blocks.size(); }

  Hasher hasher;
  std::size_t block_size;
  std::vector<std::unique_ptr<char[]>> blocks;  // a ring: `queued` blocks from `first` on are submitted
  std::vector<std::size_t> sizes;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t first = 0;
  std::size_t queued = 0;
  bool closed = false;    // nothing more comes: the thread ends once the ring is empty
  bool stopping = false;  // the thread ends at once
  std::optional<Error> failure;
  std::thread worker;
};

BackgroundHasher::BackgroundHasher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<BackgroundHasher> BackgroundHasher::create(Algorithm algorithm, std::size_t block_size,
                                                  std::size_t blocks) {
  auto state =
      std::make_unique<State>(QTRY(Hasher::create(algorithm)), block_size, std::max<std::size_t>(blocks, 2));
  try {
    state->worker = std::thread([raw = state.get()] { raw->serve(); });
  } catch (const std::system_error&) {
    // No thread to spare: `submit` hashes each block itself.
  }
  return BackgroundHasher(std::move(state));
}

BackgroundHasher::~BackgroundHasher() {
  if (!state_ || !state_->worker.joinable())
    return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->worker.join();
}

BackgroundHasher::BackgroundHasher(BackgroundHasher&&) noexcept = default;
BackgroundHasher& BackgroundHasher::operator=(BackgroundHasher&& other) noexcept {
  BackgroundHasher dropped(std::move(*this));
  state_ = std::move(other.state_);
  return *this;
}

std::span<char> BackgroundHasher::buffer() {
  const std::lock_guard lock(state_->mutex);
  return std::span(state_->blocks[state_->filling()].get(), state_->block_size);
}

Result<void> BackgroundHasher::submit(std::size_t size) {
  State& state = *state_;
  if (!state.worker.joinable()) {
    if (!state.failure) {
      if (Result<void> hashed =
              state.hasher.update(std::as_bytes(std::span(state.blocks.front().get(), size)));
          !hashed)
        state.failure = std::move(hashed).error();
    }
    return state.failure ? fail(*state.failure) : Result<void>();
  }
  std::unique_lock lock(state.mutex);
  if (size > 0) {
    state.sizes[state.filling()] = size;
    ++state.queued;
    state.changed.notify_all();
  }
  state.changed.wait(lock, [&] { return state.queued < state.blocks.size(); });
  return state.failure ? fail(*state.failure) : Result<void>();
}

Result<std::vector<std::uint8_t>> BackgroundHasher::finish() {
  State& state = *state_;
  if (state.worker.joinable()) {
    {
      const std::lock_guard lock(state.mutex);
      state.closed = true;
    }
    state.changed.notify_all();
    state.worker.join();
  }
  if (state.failure)
    return fail(*state.failure);
  return state.hasher.finish();
}

Result<std::vector<std::uint8_t>> of(Algorithm algorithm, std::string_view text) {
  Hasher hasher = QTRY(Hasher::create(algorithm));
  QTRY(hasher.update(text));
  return hasher.finish();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first: 0xAF gives "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

}  // namespace quendal::digest
