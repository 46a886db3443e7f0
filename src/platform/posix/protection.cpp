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
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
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

// How long making the key waits for its lock file, as long as a data file's lock waits.
constexpr std::chrono::milliseconds kKeyLockWait{3000};

class AesProtection : public DataProtection {
 public:
  explicit AesProtection(std::string keyFile) : keyFile_(std::move(keyFile)) {}

  std::optional<std::string> protect(const std::string& bytes, std::string_view purpose) override {
    auto blob = protect_or_error(bytes, purpose);
    if (!blob.ok()) return std::nullopt;
    return std::move(blob).value();
  }

  OsResult<std::string> protect_or_error(const std::string& bytes, std::string_view purpose) override {
    auto key = load_key(true);
    if (!key.ok()) return fail(std::move(key).error());
    const auto cantProtect = [] { return fail(os_error(winerr::kCantAccessFile)); };
    unsigned char iv[kIv];
    if (RAND_bytes(iv, kIv) != 1) return cantProtect();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return cantProtect();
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
    if (!ok) return cantProtect();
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
    if (!key.ok()) return std::nullopt;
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
  // crash while an older version made it, or anything that is no plain file: a link, a
  // pipe, a device) is set aside and replaced by a new key. Making or mending it happens
  // under a lock file beside it, so two processes never make two keys; another program
  // that keeps that lock past kKeyLockWait fails the call with WAIT_TIMEOUT rather than
  // freeze it. The new key goes to a temporary file, flushed, and is linked into place
  // only when complete, so a crash leaves no key or the whole key, never a short one.
  OsResult<std::string> load_key(bool create) {
    const auto cantRead = [] { return fail(os_error(winerr::kCantAccessFile)); };
    std::lock_guard lock(mu_);
    if (key_) return *key_;
    KeyFile found = read_key_file();
    if (found.state == KeyFile::Read && found.bytes.size() == kKey) return *(key_ = found.bytes);
    if (!create || found.state == KeyFile::Unreadable || !make_parents(keyFile_)) return cantRead();

    auto held = take_lock();
    if (!held.ok()) return fail(std::move(held).error());
    remove_stale_temp_files();
    found = read_key_file();  // another process may have made or mended it meanwhile
    if (found.state == KeyFile::Read && found.bytes.size() == kKey) return *(key_ = found.bytes);
    if (found.state == KeyFile::Unreadable) return cantRead();
    if (found.state != KeyFile::Missing && !keep_aside(keyFile_)) return cantRead();

    std::string key(kKey, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKey) != 1) return cantRead();
    const std::string temp = keyFile_ + "." + std::to_string(::getpid()) + ".tmp";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.valid()) return cantRead();
    const bool written = ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
    const bool linked = written && ::link(temp.c_str(), keyFile_.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!linked) {
      // A process that takes no lock made one first: use theirs when it is a key.
      if (!written || linkError != EEXIST) return cantRead();
      found = read_key_file();
      if (found.state == KeyFile::Read && found.bytes.size() == kKey) return *(key_ = found.bytes);
      return cantRead();
    }
    sync_folder();
    return *(key_ = key);
  }

  // The lock file beside the key, taken within kKeyLockWait: a plain file opened without
  // following a link and without waiting for a pipe's other end; what stands at its name
  // and is no plain file is set aside first and a plain one made in its place.
  OsResult<Fd> take_lock() const {
    const std::string path = keyFile_ + ".lock";
    struct stat there{};
    if (::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !keep_aside(path)) {
      return fail(os_error(winerr::kCantAccessFile));
    }
    Fd held(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!held.valid()) return fail(os_error(winerr::kCantAccessFile));
    struct stat st{};
    if (::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(os_error(winerr::kCantAccessFile));
    const auto deadline = std::chrono::steady_clock::now() + kKeyLockWait;
    while (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return fail(os_error(winerr::kCantAccessFile));
      if (std::chrono::steady_clock::now() >= deadline) return fail(os_error(winerr::kWaitTimeout));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return held;
  }

  struct KeyFile {
    enum State { Missing, Unreadable, Damaged, Read } state = Missing;
    std::string bytes;
  };

  // The key file as the stand-in's own files are read (a plain file, never a link, never
  // waiting for a pipe's other end); anything else at its name reads as a key that is
  // damaged, and so does a file far longer than a key.
  KeyFile read_key_file() const {
    auto bytes = read_host_plain_file(keyFile_, 4096);
    if (bytes.ok()) return {KeyFile::Read, std::move(bytes).value()};
    if (bytes.error() == ENOENT) return {KeyFile::Missing, {}};
    if (bytes.error() == ELOOP || bytes.error() == EFBIG) return {KeyFile::Damaged, {}};
    return {KeyFile::Unreadable, {}};
  }

  // Moves a file that is not a key (or a lock that is no plain file) to "<name>.bad" (or
  // .bad.1, .bad.2, ...: never over an earlier one), so that whatever it holds stays for a
  // look.
  static bool keep_aside(const std::string& path) {
    for (unsigned n = 0;; ++n) {
      const std::string copy = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
      struct stat st{};
      if (::lstat(copy.c_str(), &st) == 0) continue;
      if (errno != ENOENT) return false;
      return ::rename(path.c_str(), copy.c_str()) == 0;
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
