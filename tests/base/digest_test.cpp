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
