// Data protection for the current user through DPAPI: a blob protected here opens only
// for the same user (on the same machine, or where the user's keys roam).
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

class DpapiProtection : public DataProtection {
 public:
  std::optional<std::string> protect(const std::string& bytes) override {
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    if (bytes.size() > 0xFFFFFFFFu ||
        !CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return std::nullopt;
    }
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
  }

  std::optional<std::string> unprotect(const std::string& blob) override {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (blob.size() > 0xFFFFFFFFu ||
        !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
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
