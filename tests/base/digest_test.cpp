// SHA-256 and the random source, on OpenSSL (Linux) and BCrypt (Windows) alike.
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/random.hpp"

namespace velundra {
namespace {

TEST(Digest, Sha256OfKnownTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in pieces, the same digest as over the whole text.
  Sha256 d;
  d.update("ab", 2);
  d.update("", 0);
  d.update("c", 1);
  EXPECT_EQ(d.hex(), sha256_hex("abc"));
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The test vectors of RFC 4231 (cases 1, 2 and 6: a short key, a text key, a key longer
// than the block).
TEST(Digest, HmacSha256MatchesTheRfcVectors) {
  EXPECT_EQ(hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac_sha256_hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Random, GivesFreshBytesOfTheLengthAsked) {
  EXPECT_EQ(random_bytes(0), "");
  const std::string a = random_bytes(32), b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(Random, SameSecretComparesWholeTexts) {
  EXPECT_TRUE(same_secret("token", "token"));
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_FALSE(same_secret("token", "tokeN"));
  EXPECT_FALSE(same_secret("toke", "token"));
  EXPECT_FALSE(same_secret(std::string_view("token\0x", 7), "token"));
}

}  // namespace
}  // namespace velundra
