// Data protection for the current user: AES-256-GCM with a random key that lives in a
// 0600 file of the host user, outside any machine image. A blob protected with another
// key (another user, another machine) does not come back. The purpose is the seal's
// associated data ("VDP2" blobs); earlier versions sealed none ("VDP1").
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/posix/nofollow.hpp"
#include "platform/posix/standin.hpp"

namespace velundra::platform::standin {
namespace {

constexpr char kUnbound[4] = {'V', 'D', 'P', '1'};
constexpr char kBound[4] = {'V', 'D', 'P', '2'};
constexpr size_t kMagic = 4;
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

  std::optional<std::string> protect(const std::string& bytes, std::string_view purpose) override {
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
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(purpose.data()),
                                static_cast<int>(purpose.size())) == 1 &&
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
    std::string out(kBound, kMagic);
    out.append(reinterpret_cast<const char*>(iv), kIv);
    out.append(reinterpret_cast<const char*>(tag), kTag);
    out += cipher;
    return out;
  }

  std::optional<std::string> unprotect(const std::string& blob, std::string_view purpose) override {
    return open_blob(blob, kBound, purpose);
  }
  std::optional<std::string> unprotect_unbound(const std::string& blob) override {
    return open_blob(blob, kUnbound, std::nullopt);
  }

 private:
  std::optional<std::string> open_blob(const std::string& blob, const char (&magic)[4],
                                  std::optional<std::string_view> purpose) {
    if (blob.size() < kMagic + kIv + kTag || blob.compare(0, kMagic, magic, kMagic) != 0) return std::nullopt;
    auto key = load_key(false);
    if (!key) return std::nullopt;
    const auto* iv = reinterpret_cast<const unsigned char*>(blob.data() + kMagic);
    std::string tag = blob.substr(kMagic + kIv, kTag);
    const std::string cipher = blob.substr(kMagic + kIv + kTag);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::nullopt;
    std::string plain(cipher.size() + 16, '\0');
    int len = 0, total = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kIv, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->data()), iv) == 1 &&
              (!purpose || EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(purpose->data()),
                                             static_cast<int>(purpose->size())) == 1) &&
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

  // The key, read from its file; with `create`, a file that is missing or not a key (a
  // crash while an older version made it) is replaced by a new key. Making or mending it
  // happens under a lock file beside it, so two processes never make two keys; the new key
  // goes to a temporary file, flushed, and is linked into place only when complete, so a
  // crash leaves no key or the whole key, never a short one.
  std::optional<std::string> load_key(bool create) {
    std::lock_guard lock(mu_);
    if (key_) return key_;
    KeyFile found = read_key_file();
    if (found.state == KeyFile::Read && found.bytes.size() == kKey) return key_ = found.bytes;
    if (!create || found.state == KeyFile::Unreadable || !make_parents(keyFile_)) return std::nullopt;

    Fd held(::open((keyFile_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!held.valid()) return std::nullopt;
    while (::flock(held.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::nullopt;
    }
    remove_stale_temp_files();
    found = read_key_file();  // another process may have made or mended it meanwhile
    if (found.state == KeyFile::Read && found.bytes.size() == kKey) return key_ = found.bytes;
    if (found.state == KeyFile::Unreadable) return std::nullopt;
    if (found.state == KeyFile::Read && !keep_aside()) return std::nullopt;

    std::string key(kKey, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKey) != 1) return std::nullopt;
    const std::string temp = keyFile_ + "." + std::to_string(::getpid()) + ".tmp";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::nullopt;
    const bool written = ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
    const bool linked = written && ::link(temp.c_str(), keyFile_.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!linked) {
      // A process that takes no lock made one first: use theirs when it is a key.
      if (!written || linkError != EEXIST) return std::nullopt;
      found = read_key_file();
      if (found.state == KeyFile::Read && found.bytes.size() == kKey) return key_ = found.bytes;
      return std::nullopt;
    }
    sync_folder();
    return key_ = key;
  }

  struct KeyFile {
    enum State { Missing, Unreadable, Read } state = Missing;
    std::string bytes;
  };

  KeyFile read_key_file() const {
    Fd fd(::open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return {errno == ENOENT ? KeyFile::Missing : KeyFile::Unreadable, {}};
    auto bytes = read_all(fd.get());
    if (!bytes) return {KeyFile::Unreadable, {}};
    return {KeyFile::Read, std::move(*bytes)};
  }

  // Moves a file that is not a key to "<key file>.bad" (or .bad.1, .bad.2, ...: never over
  // an earlier one), so that whatever it holds stays for a look.
  bool keep_aside() const {
    for (unsigned n = 0;; ++n) {
      const std::string copy = keyFile_ + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
      struct stat st{};
      if (::lstat(copy.c_str(), &st) == 0) continue;
      if (errno != ENOENT) return false;
      return ::rename(keyFile_.c_str(), copy.c_str()) == 0;
    }
  }

  // Temporary key files that a crash left, whatever the pid.
  void remove_stale_temp_files() const {
    const size_t slash = keyFile_.rfind('/');
    const std::string folder = keyFile_.substr(0, slash);
    const std::string prefix = keyFile_.substr(slash + 1) + ".";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 || !name.ends_with(".tmp")) {
        continue;
      }
      const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) stale.push_back(name);
    }
    ::closedir(d);
    for (const auto& name : stale) ::unlink((folder + "/" + name).c_str());
  }

  // The new name reaches the disk too, not only the key's bytes.
  void sync_folder() const {
    const std::string folder = keyFile_.substr(0, keyFile_.rfind('/'));
    Fd dir(::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) (void)::fsync(dir.get());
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
