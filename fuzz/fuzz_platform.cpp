#include "fuzz_platform.hpp"

#include <memory>

namespace velundra::fuzz {
namespace {

using namespace platform;

OsError missing() { return os_error(winerr::kFileNotFound); }

class InputFileSystem : public FileSystem {
 public:
  OsResult<std::unique_ptr<DirReader>> open_dir(const std::string&) override { return fail(missing()); }
  OsResult<FileInfo> stat(const std::string&, bool) override { return fail(missing()); }
  OsResult<uint64_t> size_on_disk(const std::string&) override { return fail(missing()); }
  OsResult<FileId> file_id(const std::string&) override { return fail(missing()); }
  OsResult<std::string> read_file(const std::string&) override { return input(); }
  OsResult<std::string> read_plain_file(const std::string&, uint64_t limit) override {
    if (input().size() > limit) return fail(os_error(winerr::kFileTooLarge));
    return input();
  }
  OsResult<std::unique_ptr<FileReader>> open_read(const std::string&) override { return fail(missing()); }
  OsResult<void> write_file(const std::string&, const std::string&, bool) override { return {}; }
  OsResult<void> rename_replace(const std::string&, const std::string&) override { return {}; }
  OsResult<void> create_dirs(const std::string&) override { return {}; }
  OsResult<void> delete_file(const std::string&) override { return fail(missing()); }
  OsResult<void> remove_empty_dir(const std::string&) override { return fail(missing()); }
  // One process reads the input: every lock is granted at once.
  OsResult<std::unique_ptr<FileLock>> lock_file(const std::string&, std::optional<std::chrono::milliseconds>) override {
    return std::unique_ptr<FileLock>(new FileLock());
  }
};

class NoEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string&) override { return std::nullopt; }
};

class FixedClock : public Clock {
 public:
  uint64_t system_filetime() override { return 133500000000000000ULL; }  // 2024
  std::chrono::steady_clock::time_point monotonic() override { return {}; }
};

class NoRegistry : public Registry {
 public:
  std::unique_ptr<RegistryKey> open(Hive, const std::string&, RegView) override { return nullptr; }
};

class NoShell : public Shell {
 public:
  int64_t execute(const std::string&, const std::string&, const std::optional<std::string>&) override { return 5; }
  RecycleOutcome move_to_recycle_bin(const std::string&) override { return {}; }
  Result<RecycleBinInfo, int32_t> query_recycle_bin(const std::string&) override { return RecycleBinInfo{}; }
  int32_t empty_recycle_bin(const std::string&) override { return 0; }
  bool is_user_admin() override { return false; }
  std::optional<std::string> roaming_app_data() override { return std::nullopt; }
};

class NoSystem : public System {
 public:
  std::optional<DiskSpace> disk_space(const std::string&) override { return std::nullopt; }
  std::optional<uint64_t> total_memory() override { return std::nullopt; }
  uint32_t processor_count() override { return 1; }
  std::vector<RunningProcess> running_processes() override { return {}; }
  OsResult<std::string> executable_path() override { return fail(missing()); }
  std::string current_directory() override { return "C:\\"; }
  uint32_t process_id() override { return 1; }
};

// Protection that hands the bytes back as they are, so that a stored key reads as itself.
class ClearProtection : public DataProtection {
 public:
  std::optional<std::string> protect(const std::string& bytes, std::string_view) override { return bytes; }
  std::optional<std::string> unprotect(const std::string& blob, std::string_view) override { return blob; }
  std::optional<std::string> unprotect_unbound(const std::string& blob) override { return blob; }
};

class InputChild : public ChildProcess {
 public:
  using ChildProcess::run;
  OsResult<ChildResult> run(const std::string&, const std::vector<std::string>&, const std::map<std::string, std::string>&,
                            std::optional<std::chrono::milliseconds>, const std::atomic<bool>*) override {
    return ChildResult{0, input(), ""};
  }
};

}  // namespace

std::string& input() {
  static std::string text;
  return text;
}

void install_input_platform() {
  Platform p;
  p.env = std::make_shared<NoEnvironment>();
  p.clock = std::make_shared<FixedClock>();
  p.fs = std::make_shared<InputFileSystem>();
  p.registry = std::make_shared<NoRegistry>();
  p.shell = std::make_shared<NoShell>();
  p.system = std::make_shared<NoSystem>();
  p.protection = std::make_shared<ClearProtection>();
  p.child = std::make_shared<InputChild>();
  platform::install(std::move(p));
}

}  // namespace velundra::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velundra::fuzz::install_input_platform();
  return 0;
}
