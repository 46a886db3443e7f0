// Data protection for the current user through DPAPI: a blob protected here opens only
// for the same user (on the same machine, or where the user's keys roam). The purpose is
// the blob's additional entropy, which CryptUnprotectData must be given again to open it;
// earlier versions gave none.
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

class DpapiProtection : public DataProtection {
 public:
  std::optional<std::string> protect(const std::string& bytes, std::string_view purpose) override {
    DATA_BLOB in = blob_of(bytes);
    DATA_BLOB entropy = blob_of(purpose);
    DATA_BLOB out{};
    if (bytes.size() > 0xFFFFFFFFu || purpose.empty() ||
        !CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return std::nullopt;
    }
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
  }

  std::optional<std::string> unprotect(const std::string& blob, std::string_view purpose) override {
    if (purpose.empty()) return std::nullopt;
    DATA_BLOB entropy = blob_of(purpose);
    return open(blob, &entropy);
  }

  std::optional<std::string> unprotect_unbound(const std::string& blob) override { return open(blob, nullptr); }

 private:
  static std::optional<std::string> open(const std::string& blob, DATA_BLOB* entropy) {
    DATA_BLOB in = blob_of(blob);
    DATA_BLOB out{};
    if (blob.size() > 0xFFFFFFFFu ||
        !CryptUnprotectData(&in, nullptr, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
  }
};

}  // namespace

std::shared_ptr<DataProtection> make_protection() { return std::make_shared<DpapiProtection>(); }

}  // namespace velundra::platform::win32
