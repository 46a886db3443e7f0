// SHA-256 and random bytes through the Windows cryptography API (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "base/digest.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace velundra {

struct Sha256::Ctx {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// The SHA-256 provider, opened once for the life of the process.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
    return h;
  }();
  return provider;
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &ctx_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() {
  if (ctx_->hash) BCryptDestroyHash(ctx_->hash);
}

void Sha256::update(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ULONG chunk = n > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(n);
    BCryptHashData(ctx_->hash, const_cast<PUCHAR>(p), chunk, 0);
    p += chunk;
    n -= chunk;
  }
}

std::string Sha256::hex() {
  unsigned char out[32];
  BCryptFinishHash(ctx_->hash, out, sizeof out, 0);
  return to_hex(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    const ULONG chunk = n - done > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(n - done);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("the system's random source failed");
    }
    done += chunk;
  }
  return out;
}

}  // namespace velundra
