// The shell of the simulated machine: requests to open or run something are written to
// shell-log.jsonl and answered as machine.json says; the recycle bin is a freedesktop
// Trash inside the machine (files/ and info/*.trashinfo), never a permanent delete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/posix/host_error.hpp"
#include "platform/posix/nofollow.hpp"
#include "platform/posix/standin.hpp"

namespace velundra::platform::standin {
namespace {

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
constexpr uint32_t kDeRootDir = 0x7C;  // what the shell reports for a file outside any trash

std::string percent_encode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// The bytes of an entry of the open folder `dirFd` and of everything below it, never
// following a link or entering a folder on another mount.
uint64_t tree_bytes(int dirFd, const char* name) {
  struct stat st{};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  Fd sub(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.valid() || on_other_mount(dirFd, sub.get())) return 0;
  const int listed = ::dup(sub.get());
  DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!d) {
    if (listed >= 0) ::close(listed);
    return 0;
  }
  uint64_t total = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    total += tree_bytes(sub.get(), e->d_name);
  }
  ::closedir(d);
  return total;
}

// The recycle bin's two folders, each held by its descriptor: files/ holds what was
// recycled, info/ a .trashinfo file for each. The bin and both folders are opened without
// following a link and taken only when they are this user's own: a link put at files/ would
// otherwise send what emptying the bin deletes to wherever it points.
struct BinFolders {
  Fd files;
  Fd info;
};

// The folder `name` of the open folder `dirFd` (or a path, with AT_FDCWD), made when it is
// not there; none when it is a link, no folder or another user's.
Fd open_own_folder_at(int dirFd, const char* name) {
  ::mkdirat(dirFd, name, 0700);
  Fd fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return Fd();
  return fd;
}

class StandinShell : public Shell {
 public:
  StandinShell(std::shared_ptr<const Machine> m, std::shared_ptr<Environment> env)
      : machine_(std::move(m)), env_(std::move(env)) {}

  int64_t execute(const std::string& verb, const std::string& file, const std::optional<std::string>& parameters) override {
    const bool accepted = machine_->config().shellAccepts;
    json line = json::object();
    line["verb"] = verb;
    line["file"] = file;
    line["parameters"] = or_null(parameters);
    line["accepted"] = accepted;
    std::lock_guard lock(mu_);
    std::ofstream out(machine_->shell_log(), std::ios::app | std::ios::binary);
    out << to_compact(line) << "\n";
    // 42 stands for the instance handle of an accepted request; 5 is the access-denied
    // answer of a refused one.
    return accepted && static_cast<bool>(out) ? 42 : 5;
  }

  RecycleOutcome move_to_recycle_bin(const std::string& path) override {
    RecycleOutcome r;
    auto h = open_parent_no_follow(*machine_, path);
    if (!h.ok()) {
      r.errorCode = h.error().code;
      return r;
    }
    auto host = machine_->host_path(path);
    if (!host) {
      r.errorCode = kDeRootDir;
      return r;
    }
    std::lock_guard lock(mu_);
    auto bin = open_bin();
    if (!bin) {
      r.errorCode = winerr::kAccessDenied;
      return r;
    }
    // Reserve a unique name by creating its info file exclusively, as the Trash layout asks.
    const std::string base = h->name;
    std::string name;
    Fd infoFd;
    for (int n = 1; n < 100000 && !infoFd.valid(); ++n) {
      name = n == 1 ? base : base + "." + std::to_string(n);
      infoFd = Fd(::openat(bin->info.get(), (name + ".trashinfo").c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!infoFd.valid() && errno != EEXIST) {
        r.errorCode = from_errno(errno).code;
        return r;
      }
    }
    const std::string infoName = name + ".trashinfo";
    const std::string text = "[Trash Info]\nPath=" + percent_encode(*host) + "\nDeletionDate=" + deletion_date() + "\n";
    if (::write(infoFd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ::unlinkat(bin->info.get(), infoName.c_str(), 0);
      r.errorCode = winerr::kDiskFull;
      return r;
    }
    infoFd.reset();
    if (::renameat(h->dir.get(), h->name.c_str(), bin->files.get(), name.c_str()) != 0) {
      const int e = errno;
      ::unlinkat(bin->info.get(), infoName.c_str(), 0);
      r.errorCode = from_errno(e).code;
      return r;
    }
    r.recycled = true;
    return r;
  }

  Result<RecycleBinInfo, int32_t> query_recycle_bin(const std::string& root) override {
    std::lock_guard lock(mu_);
    RecycleBinInfo out;
    auto bin = open_bin();
    if (!bin) return fail(kEFail);
    for (const auto& item : items_of(*bin, root)) {
      out.items += 1;
      out.bytes += tree_bytes(bin->files.get(), item.c_str());
    }
    return out;
  }

  std::optional<std::vector<RecycledItem>> list_recycle_bin(const std::string& root) override {
    std::lock_guard lock(mu_);
    std::vector<RecycledItem> out;
    auto bin = open_bin();
    if (!bin) return std::nullopt;
    for (const auto& item : items_of(*bin, root)) {
      if (auto original = original_of(*bin, item)) out.push_back({std::move(*original)});
    }
    return out;
  }

  int32_t empty_recycle_bin(const std::string& root) override {
    std::lock_guard lock(mu_);
    auto bin = open_bin();
    if (!bin) return kEFail;
    bool ok = true;
    for (const auto& item : items_of(*bin, root)) {
      if (!remove_tree_at(bin->files.get(), item)) {
        ok = false;
        continue;
      }
      ::unlinkat(bin->info.get(), (item + ".trashinfo").c_str(), 0);
    }
    return ok ? 0 : kEFail;
  }

  bool is_user_admin() override { return machine_->config().isAdmin; }

  std::optional<std::string> program_data() override { return std::string(Machine::kProgramData); }

  std::optional<std::string> roaming_app_data() override {
    if (auto appData = env_->get("APPDATA"); appData && !appData->empty()) return appData;
    if (auto profile = env_->get("USERPROFILE"); profile && !profile->empty()) {
      return winpath::join(*profile, "AppData\\Roaming");
    }
    return std::nullopt;
  }

 private:
  // The bin's folders, made when they are not there yet; none when any of them is not this
  // user's own folder.
  std::optional<BinFolders> open_bin() const {
    Fd trash = open_own_folder_at(AT_FDCWD, machine_->trash_dir().c_str());
    if (!trash.valid()) return std::nullopt;
    BinFolders bin{open_own_folder_at(trash.get(), "files"), open_own_folder_at(trash.get(), "info")};
    if (!bin.files.valid() || !bin.info.valid()) return std::nullopt;
    return bin;
  }

  // Names in files/ of the items whose original place lies on the drive of `root`.
  std::vector<std::string> items_of(const BinFolders& bin, const std::string& root) const {
    std::vector<std::string> out;
    const int listed = ::dup(bin.info.get());
    DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!d) {
      if (listed >= 0) ::close(listed);
      return out;
    }
    const std::string wantDrive = ascii_lower(winpath::split(root).prefix);
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      const std::string suffix = ".trashinfo";
      if (n.size() <= suffix.size() || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      const std::string item = n.substr(0, n.size() - suffix.size());
      const auto win = original_of(bin, item);
      if (!win || ascii_lower(winpath::split(*win).prefix) != wantDrive) continue;
      struct stat st{};
      if (::fstatat(bin.files.get(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out.push_back(item);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The Windows path an item of files/ was deleted from, by its info file.
  // The info file is read as the stand-in's own files are: a plain file only, never a
  // link, a pipe or a device, within a bound; anything else tells no place.
  std::optional<std::string> original_of(const BinFolders& bin, const std::string& item) const {
    auto text = read_host_plain_file_at(bin.info.get(), item + ".trashinfo", kMostInfoBytes);
    if (!text.ok()) return std::nullopt;
    std::istringstream in(*text);
    std::string line, original;
    while (std::getline(in, line)) {
      if (line.rfind("Path=", 0) == 0) original = percent_decode(line.substr(5));
    }
    return machine_->windows_path(original);
  }

  // An info file holds a header, a path and a date: far less than this.
  static constexpr size_t kMostInfoBytes = 64 * 1024;

  std::shared_ptr<const Machine> machine_;
  std::shared_ptr<Environment> env_;
  std::mutex mu_;
};

}  // namespace

std::shared_ptr<Shell> make_shell(std::shared_ptr<const Machine> machine, std::shared_ptr<Environment> env) {
  return std::make_shared<StandinShell>(std::move(machine), std::move(env));
}

}  // namespace velundra::platform::standin
