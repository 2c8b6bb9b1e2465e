#include <gtest/gtest.h>

#include <quendal/common/digest.hpp>
#include <string>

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
    SCOPED_TRACE(v.input.substr(0, 20));
    const auto one_shot = digest::of(v.algorithm, v.input).value();
    EXPECT_EQ(digest::to_hex(one_shot), v.hex);

    // Fed in uneven pieces, the digest is the same.
    digest::Hasher hasher = digest::Hasher::create(v.algorithm).value();
    for (std::size_t pos = 0, step = 1; pos < v.input.size(); pos += step, step = step * 3 + 1)
      ASSERT_TRUE(hasher.update(std::string_view(v.input).substr(pos, step)));
    EXPECT_EQ(digest::to_hex(hasher.finish().value()), v.hex);
  }
}

TEST(Digest, FinishStartsAgainEmpty) {
  digest::Hasher hasher = digest::Hasher::create(Algorithm::Sha256).value();
  ASSERT_TRUE(hasher.update("something else"));
  ASSERT_TRUE(hasher.finish());
  ASSERT_TRUE(hasher.update("abc"));
  EXPECT_EQ(digest::to_hex(hasher.finish().value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HexIsLowerCaseTwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xab, 0xff};
  EXPECT_EQ(digest::to_hex(bytes), "000aabff");
  EXPECT_EQ(digest::to_hex({}), "");
}

}  // namespace
}  // namespace quendal
