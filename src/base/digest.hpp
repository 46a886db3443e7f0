// SHA-256 (OpenSSL on Linux, BCrypt on Windows), fed in pieces or over one text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velundra {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  // The 32-byte digest as 64 lower-case hexadecimal digits; the object is spent.
  std::string hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string sha256_hex(std::string_view bytes);
// HMAC-SHA-256 of the message under the key (RFC 2104), as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace velundra
