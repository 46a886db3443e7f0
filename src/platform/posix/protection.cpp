// Data protection for the current user: AES-256-GCM with a random key that lives in a
// 0600 file of the host user, outside any machine image. A blob protected with another
// key (another user, another machine) does not come back.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/posix/standin.hpp"

namespace velundra::platform::standin {
namespace {

constexpr char kMagic[4] = {'V', 'D', 'P', '1'};
constexpr size_t kKey = 32, kIv = 12, kTag = 16;

bool make_parents(const std::string& file) {
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] != '/') continue;
    const std::string dir = file.substr(0, i);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class AesProtection : public DataProtection {
 public:
  explicit AesProtection(std::string keyFile) : keyFile_(std::move(keyFile)) {}

  std::optional<std::string> protect(const std::string& bytes) override {
    auto key = load_key(true);
    if (!key) return std::nullopt;
    unsigned char iv[kIv];
    if (RAND_bytes(iv, kIv) != 1) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    std::string cipher(bytes.size() + 16, '\0');
    int len = 0, total = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kIv, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), iv) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1;
    total += len;
    unsigned char tag[kTag];
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    cipher.resize(static_cast<size_t>(total));
    std::string out(kMagic, sizeof kMagic);
    out.append(reinterpret_cast<const char*>(iv), kIv);
    out.append(reinterpret_cast<const char*>(tag), kTag);
    out += cipher;
    return out;
  }

  std::optional<std::string> unprotect(const std::string& blob) override {
    if (blob.size() < sizeof kMagic + kIv + kTag || blob.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) {
      return std::nullopt;
    }
    auto key = load_key(false);
    if (!key) return std::nullopt;
    const auto* iv = reinterpret_cast<const unsigned char*>(blob.data() + sizeof kMagic);
    std::string tag = blob.substr(sizeof kMagic + kIv, kTag);
    const std::string cipher = blob.substr(sizeof kMagic + kIv + kTag);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    std::string plain(cipher.size() + 16, '\0');
    int len = 0, total = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kIv, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), iv) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1;
    total = len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    plain.resize(static_cast<size_t>(total));
    return plain;
  }

 private:
  std::optional<std::string> load_key(bool create) {
    std::lock_guard lock(mu_);
    if (key_) return key_;
    int fd = ::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      auto bytes = read_all(fd);
      ::close(fd);
      if (bytes && bytes->size() == kKey) key_ = *bytes;
      return key_;
    }
    if (!create || !make_parents(keyFile_)) return std::nullopt;
    std::string key(kKey, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKey) != 1) return std::nullopt;
    fd = ::open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return std::nullopt;
      // Another process made it first: use theirs.
      fd = ::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return std::nullopt;
      auto bytes = read_all(fd);
      ::close(fd);
      if (bytes && bytes->size() == kKey) key_ = *bytes;
      return key_;
    }
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      ::unlink(keyFile_.c_str());
      return std::nullopt;
    }
    key_ = key;
    return key_;
  }

  std::string keyFile_;
  std::mutex mu_;
  std::optional<std::string> key_;
};

}  // namespace

std::shared_ptr<DataProtection> make_protection(std::string keyFile) {
  return std::make_shared<AesProtection>(std::move(keyFile));
}

}  // namespace velundra::platform::standin
