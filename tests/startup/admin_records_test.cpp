// The machine's undo records in the administrators' folder of the simulated machine: one
// place for that folder whatever a user makes on drive C, and records believed only as
// judged through the very descriptor they are read through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/winpath.hpp"
#include "platform/posix/standin.hpp"
#include "startup/change.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/startup_machine.hpp"

namespace velundra::startup {
namespace {

using test::kDataDir;
using test::StartupMachine;
namespace fs = std::filesystem;

constexpr const char* kUserMade = "drives/C/ProgramData/com.velundra.cleaner";

BackupEntry hostile_record() {
  return {"registryRun:machine:Evil", StartupSource::RegistryRun, "Evil", "machine", "C:\\Users\\demo\\evil.exe",
          "enabled", 1, {}, {}};
}

void write_host(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_host(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool holds_hostile(const std::vector<BackupEntry>& records) {
  return std::any_of(records.begin(), records.end(), [](const BackupEntry& e) { return e.name == "Evil"; });
}

class AdminRecords : public StartupMachine {
 protected:
  void TearDown() override {
    platform::standin::set_admin_read_hook(nullptr);
    StartupMachine::TearDown();
  }
  std::string host(const std::string& rel) const { return machine.root() + "/" + rel; }
  // The elevated copy with a record of its own in the administrators' folder.
  BackupEntry own_record() {
    set_admin(true);
    install();
    const BackupEntry own{"registryRun:machine:Agent", StartupSource::RegistryRun, "Agent", "machine", "agent.exe",
                          "enabled", 2, {}, {}};
    EXPECT_TRUE(save_backup_store(machine_backup_store(), {own}).ok());
    return own;
  }
  // A folder of the user's own beside the machine, that anyone may write, holding a
  // machine record of the user's choosing as the records file.
  std::string hostile_folder(const std::string& rel) {
    write_host(host(rel) + "/startup-backups.json", startup_backups_text({hostile_record()}));
    EXPECT_EQ(::chmod(host(rel).c_str(), 0777), 0);
    return host(rel);
  }
};

// A user may make C:\ProgramData\com.velundra.cleaner on drive C, with a file of records
// in it writable by no one else: every call still reaches the administrators' folder, so
// the elevated copy neither lists those records nor writes its own there, and its own
// undo record works.
TEST_F(AdminRecords, AFolderAUserMadeOnDriveCChangesNothing) {
  set_run_values({}, {{"Agent", "agent.exe"}});
  set_admin(true);
  install();
  write_host(host(kUserMade) + "/startup-backups.json", startup_backups_text({hostile_record()}));
  ASSERT_EQ(::chmod(host(kUserMade).c_str(), 0755), 0);
  const std::string planted = read_host(host(kUserMade) + "/startup-backups.json");
  EXPECT_TRUE(load_startup_backups(kDataDir).empty());

  const std::string machineFile = machine_backup_store().path;
  auto items = read_run_key_items("HKLM", "machine");
  ASSERT_TRUE(items.ok());
  ASSERT_TRUE(change_startup_item(*items, kDataDir, "registryRun:machine:Agent", false).ok());
  EXPECT_EQ(read_host(host(kUserMade) + "/startup-backups.json"), planted) << "the user's file is untouched";
  ASSERT_TRUE(fs::exists(host("admin/startup-backups.json")));
  // Each kind of call names the administrators' file, never the user's.
  auto& files = platform::fs();
  const std::string adminText = read_host(host("admin/startup-backups.json"));
  EXPECT_EQ(files.read_plain_file(machineFile, 1 << 20).value(), adminText);
  EXPECT_EQ(files.read_file(machineFile).value(), adminText);
  EXPECT_EQ(files.stat(machineFile, false).value().size, adminText.size());
  EXPECT_EQ(files.read_admin_only_file(machineFile, 1 << 20).value().bytes, adminText);
  struct stat st{};
  ASSERT_EQ(::stat(host("admin/startup-backups.json").c_str(), &st), 0);
  EXPECT_EQ(files.file_id(machineFile).value().index, static_cast<uint64_t>(st.st_ino));
  ASSERT_EQ(::stat(host("admin").c_str(), &st), 0);
  EXPECT_EQ(files.file_id(winpath::parent(machineFile)).value().index, static_cast<uint64_t>(st.st_ino));
  const auto records = load_startup_backups(kDataDir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].itemId, "registryRun:machine:Agent");
  auto restored = restore_startup_backup(kDataDir, "registryRun:machine:Agent");
  ASSERT_TRUE(restored.ok()) << restored.error().code;
  EXPECT_EQ(run_key(platform::Hive::LocalMachine),
            (std::vector<std::tuple<std::string, std::string, uint32_t>>{{"Agent", "agent.exe", platform::reg::kSz}}));
}

// The administrators' folder is never taken over: one that someone else may write (or a
// link at its name) is refused, and a change that needs a record there is not made. It is
// the administrators' own folder with the wrong rights, and is told so, with how to mend it.
TEST_F(AdminRecords, AnAdministratorsFolderThatOthersMayWriteIsNotTakenOver) {
  set_run_values({}, {{"Agent", "agent.exe"}});
  set_admin(true);
  install();
  fs::create_directories(host("admin"));
  ASSERT_EQ(::chmod(host("admin").c_str(), 0777), 0);
  auto made = platform::fs().make_admin_only_dir(winpath::parent(machine_backup_store().path));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().code, kStoreFolderRights);
  struct stat st{};
  ASSERT_EQ(::stat(host("admin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u) << "left as it was";
  auto items = read_run_key_items("HKLM", "machine");
  ASSERT_TRUE(items.ok());
  auto refused = change_startup_item(*items, kDataDir, "registryRun:machine:Agent", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "admin_folder_rights");
  EXPECT_EQ(refused.error().message.find("另一个账户"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("权限"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("管理员删除"), std::string::npos) << refused.error().message;
  EXPECT_EQ(run_key(platform::Hive::LocalMachine).size(), 1u) << "nothing was changed";
  // The undo of an item is refused in the same words.
  auto undo = restore_startup_backup(kDataDir, "registryRun:machine:Agent");
  ASSERT_FALSE(undo.ok());
  EXPECT_EQ(undo.error().code, "admin_folder_rights");
}

// A link, a file or a folder where the administrators' folder or its records belong is
// told in the program's words, and nothing is changed or written, there or where a link
// leads.
TEST_F(AdminRecords, ALinkOrAnotherKindOfFileAtTheFolderOrItsRecordsIsToldInWords) {
  struct Case {
    const char* what;
    const char* at;      // relative to the machine
    const char* target;  // of a link; none for a plain file or a folder
    bool folder;
  };
  const Case cases[] = {
      {"a link to a folder elsewhere at the folder", "admin", "elsewhere", false},
      {"a link to nothing at the folder", "admin", "nowhere", false},
      {"a file at the folder", "admin", nullptr, false},
      {"a link at the records", "admin/startup-backups.json", "elsewhere/records.json", false},
      {"a folder at the records", "admin/startup-backups.json", nullptr, true},
  };
  set_run_values({}, {{"Agent", "agent.exe"}});
  set_admin(true);
  install();
  for (const Case& c : cases) {
    fs::remove_all(host("admin"));
    fs::remove_all(host("elsewhere"));
    if (std::string(c.at) != "admin") {
      ASSERT_TRUE(platform::fs().make_admin_only_dir(winpath::parent(machine_backup_store().path)).ok()) << c.what;
    }
    fs::create_directories(host("elsewhere"));
    if (c.target) {
      ASSERT_EQ(::symlink(host(c.target).c_str(), host(c.at).c_str()), 0) << c.what;
    } else if (c.folder) {
      fs::create_directories(host(c.at));
    } else {
      write_host(host(c.at), "not a folder");
    }
    auto items = read_run_key_items("HKLM", "machine");
    ASSERT_TRUE(items.ok());
    auto refused = change_startup_item(*items, kDataDir, "registryRun:machine:Agent", false);
    ASSERT_FALSE(refused.ok()) << c.what;
    EXPECT_EQ(refused.error().code, "admin_folder_not_plain") << c.what << ": " << refused.error().message;
    EXPECT_EQ(refused.error().message.find("os error"), std::string::npos) << c.what << ": " << refused.error().message;
    EXPECT_NE(refused.error().message.find("链接"), std::string::npos) << refused.error().message;
    EXPECT_EQ(run_key(platform::Hive::LocalMachine).size(), 1u) << c.what << ": nothing was changed";
    EXPECT_TRUE(fs::is_empty(host("elsewhere"))) << c.what << ": nothing written where a link leads";
    auto undo = restore_startup_backup(kDataDir, "registryRun:machine:Agent");
    ASSERT_FALSE(undo.ok()) << c.what;
    EXPECT_EQ(undo.error().code, "admin_folder_not_plain") << c.what;
  }
}

// A records file that fails its check (here: others may write it) is not believed, and no
// change goes on from it: neither a new record nor an undo replaces it with a file that
// drops the records it holds.
TEST_F(AdminRecords, ARecordsFileThatFailsItsCheckStopsEveryChangeAndKeepsItsRecords) {
  set_run_values({}, {{"Agent", "agent.exe"}});
  own_record();
  const std::string file = host("admin/startup-backups.json");
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const std::string before = read_host(file);
  auto items = read_run_key_items("HKLM", "machine");
  ASSERT_TRUE(items.ok());
  auto changed = change_startup_item(*items, kDataDir, "registryRun:machine:Agent", false);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().code, "records_untrusted");
  EXPECT_NE(changed.error().message.find("没有做任何修改"), std::string::npos) << changed.error().message;
  auto undo = restore_startup_backup(kDataDir, "registryRun:machine:Agent");
  ASSERT_FALSE(undo.ok());
  EXPECT_EQ(undo.error().code, "records_untrusted");
  EXPECT_EQ(read_host(file), before) << "the records file is kept as it was";
  EXPECT_EQ(run_key(platform::Hive::LocalMachine).size(), 1u) << "nothing was changed";
}

// A restore with no records yet takes the lock of the machine's records: the folder is made
// the one way it is ever made, as the administrators' alone, never by the data files'
// create_dirs (which would give it ProgramData's list, where users may add files).
TEST_F(AdminRecords, ARestoreMakesTheFolderOnlyAsTheAdministratorsOwn) {
  set_admin(true);
  install();
  class Recording : public test::ForwardingFileSystem {
   public:
    using ForwardingFileSystem::ForwardingFileSystem;
    std::vector<std::string> calls;
    platform::OsResult<void> make_admin_only_dir(const std::string& path) override {
      calls.push_back("admin " + path);
      return ForwardingFileSystem::make_admin_only_dir(path);
    }
    platform::OsResult<void> create_dirs(const std::string& path) override {
      calls.push_back("dirs " + path);
      return ForwardingFileSystem::create_dirs(path);
    }
  };
  auto recording = std::make_shared<Recording>(platform::current().fs);
  test::PlatformOverride keep;
  keep.edit().fs = recording;
  const std::string folder = winpath::parent(machine_backup_store().path);
  ASSERT_FALSE(fs::exists(host("admin")));
  auto undo = restore_startup_backup(kDataDir, "registryRun:machine:Agent");
  ASSERT_FALSE(undo.ok());
  EXPECT_EQ(undo.error().code, "no_backup");
  std::vector<std::string> naming;
  for (const std::string& call : recording->calls) {
    if (call.find(folder) != std::string::npos) naming.push_back(call);
  }
  ASSERT_FALSE(naming.empty());
  EXPECT_EQ(naming.front(), "admin " + folder) << "the first call that makes it";
  EXPECT_TRUE(platform::fs().is_admin_only(folder).value());
}

// Right between the check and the read (the stand-in's hook), the administrators' folder
// is swapped for another: the bytes read are those of the descriptor that was judged, and
// a folder judged untrusted stays untrusted whatever is swapped in before the read.
TEST_F(AdminRecords, AFolderSwappedBetweenCheckAndReadIsNeverTrusted) {
  const BackupEntry own = own_record();
  hostile_folder("hostile");
  auto swap = [&](const std::string& in, const std::string& aside) {
    ASSERT_EQ(std::rename(host("admin").c_str(), host(aside).c_str()), 0);
    ASSERT_EQ(std::rename(host(in).c_str(), host("admin").c_str()), 0);
  };
  int swaps = 0;
  platform::standin::set_admin_read_hook([&](const std::string&) {
    ++swaps;
    swap("hostile", "aside");
  });
  auto records = load_startup_backups(kDataDir);
  ASSERT_EQ(swaps, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].itemId, own.itemId) << "what was judged is what was read";
  // Now the hostile folder is the administrators' folder: judged as itself, it is not
  // believed, even when the trusted one comes back before the read.
  platform::standin::set_admin_read_hook([&](const std::string&) {
    ++swaps;
    swap("aside", "hostile");
  });
  EXPECT_TRUE(load_startup_backups(kDataDir).empty());
  ASSERT_EQ(swaps, 2);
  platform::standin::set_admin_read_hook([&](const std::string&) { ++swaps; });
  auto forChange = load_backup_store_for_change(machine_backup_store());
  ASSERT_TRUE(forChange.ok());
  ASSERT_EQ(forChange->size(), 1u);
  EXPECT_EQ((*forChange)[0].itemId, own.itemId);
  EXPECT_EQ(swaps, 3) << "the change's load reads through the judged descriptor too";
}

// The attack as a user would run it: a folder of that name on drive C moved in and out
// while the elevated copy reads its records, again and again. No read ever takes the
// user's records.
TEST_F(AdminRecords, AUserFolderMovedInAndOutNeverGetsItsRecordsTrusted) {
  const BackupEntry own = own_record();
  write_host(host("drives/C/ProgramData/staged/startup-backups.json"), startup_backups_text({hostile_record()}));
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    const std::string staged = host("drives/C/ProgramData/staged");
    const std::string named = host(kUserMade);
    while (!stop) {
      (void)std::rename(staged.c_str(), named.c_str());
      (void)std::rename(named.c_str(), staged.c_str());
    }
  });
  bool taken = false;
  for (int i = 0; i < 300 && !taken; ++i) {
    taken = holds_hostile(load_startup_backups(kDataDir));
    auto forChange = load_backup_store_for_change(machine_backup_store());
    taken = taken || (forChange.ok() && holds_hostile(*forChange));
  }
  stop = true;
  mover.join();
  EXPECT_FALSE(taken);
  EXPECT_EQ(load_startup_backups(kDataDir).size(), 1u);
}

}  // namespace
}  // namespace velundra::startup
