// Folders of the host mounted over others for a test, as a user's machine may have them: a
// bind mount (a folder shown again elsewhere on the same device, as a Windows mount point
// or junction shows it) or a small tmpfs (another device). Mounting needs the host's
// permission (root, or a namespace of one's own); a test without it skips and says why.
// The mount is undone when the object goes, before the machine's folder is removed; one
// left by a process that aborts goes with that process's own mount namespace
// (support/mounts.cpp).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velundra::test {

class TestMount {
 public:
  // `source` shown at `target` (both host folders; `target` is made when missing). None,
  // with `why` told, when the host does not allow it.
  static std::optional<TestMount> bind(const std::string& source, const std::string& target, std::string& why) {
    return make(source.c_str(), target, nullptr, MS_BIND, why);
  }
  // A file system of its own (another device) at `target`.
  static std::optional<TestMount> tmpfs(const std::string& target, std::string& why) {
    return make("velundra-test", target, "tmpfs", 0, why);
  }

  TestMount(TestMount&& o) noexcept : target_(std::exchange(o.target_, std::string())) {}
  TestMount& operator=(TestMount&&) = delete;
  TestMount(const TestMount&) = delete;
  ~TestMount() {
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
  }

 private:
  explicit TestMount(std::string target) : target_(std::move(target)) {}

  static std::optional<TestMount> make(const char* source, const std::string& target, const char* type,
                                       unsigned long flags, std::string& why) {
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (::mount(source, target.c_str(), type, flags, type ? "size=4m" : nullptr) != 0) {
      why = std::string("this host does not let the test mount a folder (") + std::strerror(errno) + ")";
      return std::nullopt;
    }
    return TestMount(target);
  }

  std::string target_;
};

// Every file below a host folder, by its path relative to it, with its bytes: what a test
// compares before and after a delete. Links are listed as "-> target", never followed.
inline std::map<std::string, std::string> files_below(const std::string& hostFolder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(hostFolder)) {
    const std::string rel = std::filesystem::relative(e.path(), hostFolder).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    } else if (e.is_directory()) {
      out[rel + "/"] = "";
    }
  }
  return out;
}

}  // namespace velundra::test
