/*
 * Checks SHA-256 and SHA-512 results against known digests, then uses the one-shot function as the
 * reference for the other ways of hashing. The same bytes must give the same digest whether passed
 * at once, in uneven pieces to a Hasher, or through the buffers of a BackgroundHasher. A
 * BackgroundHasher is used in a fixed cycle: take a buffer, fill it, submit the number of bytes
 * written, and call finish at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <quendal/common/digest.hpp>
#include <string>
#include <vector>

namespace quendal {
namespace {

using digest::Algorithm;

struct Vector {
  Algorithm algorithm;
  std::string input;
  const char* hex;
};

TEST(Digest, KnownVectors) {
  const std::string million_a(1'000'000, 'a');
  const Vector vectors[] = {
      {Algorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algorithm::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Algorithm::Sha256, million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Algorithm::Sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {Algorithm::Sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {Algorithm::Sha512, million_a,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const Vector& v : vectors) {
    // The trace is cut to 20 characters so that a failure does not print a million of them.
    SCOPED_TRACE(v.input.substr(0, 20));
    const auto one_shot = digest::of(v.algorithm, v.input).value();
    EXPECT_EQ(digest::to_hex(one_shot), v.hex);

    // Fed in uneven pieces, the digest is the same.
    digest::Hasher hasher = digest::Hasher::create(v.algorithm).value();
    // The steps grow as 1, 4, 13, 40, so pieces start at 0, 1, 5 and 18 and do not line up with
    // the hash's blocks. substr shortens the last piece: "abc" goes in as "a" and "bc". Empty
    // input skips the loop and finishes without an update.
    for (std::size_t pos = 0, step = 1; pos < v.input.size(); pos += step, step = step * 3 + 1)
      ASSERT_TRUE(hasher.update(std::string_view(v.input).substr(pos, step)));
    EXPECT_EQ(digest::to_hex(hasher.finish().value()), v.hex);
  }
}

// If finish left anything behind, the second digest would not be that of "abc" alone.
TEST(Digest, FinishStartsAgainEmpty) {
  digest::Hasher hasher = digest::Hasher::create(Algorithm::Sha256).value();
  ASSERT_TRUE(hasher.update("something else"));
  ASSERT_TRUE(hasher.finish());
  ASSERT_TRUE(hasher.update("abc"));
  EXPECT_EQ(digest::to_hex(hasher.finish().value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Bytes that differ from offset to offset, so that a block hashed twice, out of order or not at all changes
// the digest.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    // Unsigned arithmetic wraps around, and the fixed start value makes the bytes the same on
    // every run.
    state = state * 1103515245 + 12345;
    // Takes bits 23 to 30 of the state, because the low bits of such a generator repeat after a
    // short period.
    byte = static_cast<char>(state >> 23);
  }
  return bytes;
}

TEST(BackgroundHasher, GivesTheDigestOfEverySubmittedByteInOrder) {
  struct Case {
    std::size_t blocks;
    std::size_t size;
    std::size_t piece;  // bytes put in each submitted buffer, at most the block's 64
  };
  // Sizes 0, 1, 64 and 65 sit around the 64-byte block. Most of the others need far more
  // submissions than there are blocks, so buffers get reused: 1000 bytes in pieces of 7 make 142
  // full pieces and one of 6.
  const Case cases[] = {
      {2, 0, 64},   {2, 1, 64},    {2, 64, 64}, {2, 65, 64},    {2, 1000, 64},
      {4, 1000, 7}, {4, 6400, 64}, {3, 999, 1}, {8, 10000, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks, " << c.size << " bytes in pieces of "
                                    << c.piece);
    const std::string input = pattern(c.size);
    digest::BackgroundHasher hasher =
        digest::BackgroundHasher::create(Algorithm::Sha512, 64, c.blocks).value();
    std::vector<const char*> handed;
    for (std::size_t pos = 0; pos < input.size(); pos += c.piece) {
      const std::span<char> buffer = hasher.buffer();
      ASSERT_EQ(buffer.size(), 64u);
      // Never a buffer that is still being hashed: not the one just submitted.
      if (!handed.empty()) {
        EXPECT_NE(buffer.data(), handed.back());
      }
      // The last piece may be shorter, and only n bytes of the buffer count as input, whatever the
      // rest of it holds.
      const std::size_t n = std::min(c.piece, input.size() - pos);
      std::memcpy(buffer.data(), input.data() + pos, n);
      handed.push_back(buffer.data());
      ASSERT_TRUE(hasher.submit(n));
    }
    EXPECT_EQ(digest::to_hex(hasher.finish().value()),
              digest::to_hex(digest::of(Algorithm::Sha512, input).value()));
  }
}

// finish is not called in the loop, so each hasher is destroyed with its work in whatever state it
// has reached. With 4 blocks, 50 submissions go round the buffers many times, while 0 leaves the
// hasher unused.
TEST(BackgroundHasher, StopsWhereverItIsWhenDropped) {
  for (const std::size_t submitted : {0, 1, 3, 50}) {
    SCOPED_TRACE(submitted);
    digest::BackgroundHasher hasher = digest::BackgroundHasher::create(Algorithm::Sha512, 1 << 16, 4).value();
    for (std::size_t i = 0; i < submitted; ++i) {
      std::memset(hasher.buffer().data(), static_cast<int>(i), 1 << 16);
      ASSERT_TRUE(hasher.submit(1 << 16));
    }
  }
  // A hasher moved over another stops the other's thread.
  digest::BackgroundHasher first = digest::BackgroundHasher::create(Algorithm::Sha256, 16, 2).value();
  ASSERT_TRUE(first.submit(0));
  // The replaced hasher has a submission and no finish. Afterwards the digest must be that of
  // "abc" alone.
  first = digest::BackgroundHasher::create(Algorithm::Sha256, 16, 2).value();
  std::memcpy(first.buffer().data(), "abc", 3);
  ASSERT_TRUE(first.submit(3));
  EXPECT_EQ(digest::to_hex(first.finish().value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HexIsLowerCaseTwoDigitsPerByte) {
  // 0x00 and 0x0a check that a leading zero digit is kept.
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xab, 0xff};
  EXPECT_EQ(digest::to_hex(bytes), "000aabff");
  EXPECT_EQ(digest::to_hex({}), "");
}

}  // namespace
}  // namespace quendal
