#include <openssl/evp.h>

#include <array>
#include <quendal/common/digest.hpp>
#include <quendal/common/platform/shared_library.hpp>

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
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

}  // namespace quendal::digest
