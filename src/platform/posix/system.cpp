// Machine facts, the environment and the clock of the simulated machine.
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/posix/standin.hpp"

extern char** environ;

namespace velundra::platform::standin {
namespace {

class StandinEnvironment : public Environment {
 public:
  explicit StandinEnvironment(std::shared_ptr<const Machine> m) : machine_(std::move(m)) {}

  std::optional<std::string> get(const std::string& name) override {
    const std::string want = ascii_lower(name);
    for (const auto& [k, v] : machine_->config().environment) {
      if (ascii_lower(k) == want) return v;
    }
    for (char** e = environ; e && *e; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      if (ascii_lower(entry.substr(0, eq)) == want) return entry.substr(eq + 1);
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<const Machine> machine_;
};

class HostClock : public Clock {
 public:
  explicit HostClock(double rate) : rate_(rate), origin_(std::chrono::steady_clock::now()) {}
  uint64_t system_filetime() override {
    struct timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t ticks = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000LL;
    return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
  }
  std::chrono::steady_clock::time_point monotonic() override {
    const auto now = std::chrono::steady_clock::now();
    if (rate_ == 1.0) return now;
    return origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>((now - origin_) * rate_);
  }

 private:
  double rate_;
  std::chrono::steady_clock::time_point origin_;
};

class StandinSystem : public System {
 public:
  explicit StandinSystem(std::shared_ptr<const Machine> m) : machine_(std::move(m)) {}

  std::optional<DiskSpace> disk_space(const std::string& root) override {
    const winpath::Components c = winpath::split(root);
    if (c.prefixKind != winpath::PrefixKind::Disk) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c.prefix[0])));
    const auto& drives = machine_->config().drives;
    auto it = drives.find(letter);
    if (it == drives.end()) return std::nullopt;
    if (it->second.space) return it->second.space;
    struct statvfs vfs{};
    if (::statvfs(it->second.hostPath.c_str(), &vfs) != 0) return std::nullopt;
    return DiskSpace{static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize, static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize};
  }

  std::optional<uint64_t> total_memory() override {
    if (machine_->config().totalMemoryBytes) return machine_->config().totalMemoryBytes;
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit) {
      if (key == "MemTotal:") return kb * 1024;
    }
    return std::nullopt;
  }

  uint32_t processor_count() override {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1;
  }

  std::vector<RunningProcess> running_processes() override { return machine_->config().processes; }

  OsResult<std::string> executable_path() override {
    if (machine_->config().executablePath) return *machine_->config().executablePath;
    return fail(os_error(winerr::kFileNotFound));
  }

  std::string current_directory() override {
    if (machine_->config().currentDirectory) return *machine_->config().currentDirectory;
    if (machine_->config().executablePath) {
      const std::string dir = winpath::parent(*machine_->config().executablePath);
      if (!dir.empty()) return dir;
    }
    return "C:\\";
  }

  uint32_t process_id() override { return static_cast<uint32_t>(::getpid()); }

 private:
  std::shared_ptr<const Machine> machine_;
};

}  // namespace

std::shared_ptr<Environment> make_environment(std::shared_ptr<const Machine> machine) {
  return std::make_shared<StandinEnvironment>(std::move(machine));
}
std::shared_ptr<Clock> make_clock(double monotonicRate) { return std::make_shared<HostClock>(monotonicRate); }
std::shared_ptr<System> make_system(std::shared_ptr<const Machine> machine) {
  return std::make_shared<StandinSystem>(std::move(machine));
}

}  // namespace velundra::platform::standin
