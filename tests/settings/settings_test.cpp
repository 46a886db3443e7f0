// The settings store and the four settings commands, on a small machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/base64.hpp"
#include "app/data_file.hpp"
#include "base/winpath.hpp"
#include "platform/posix/standin.hpp"
#include "settings/settings.hpp"
#include "support/earlier_blobs.hpp"
#include "support/fakes.hpp"
#include "support/forwarding_fs.hpp"
#include "support/machine.hpp"
#include "support/scripted_fs.hpp"

namespace velundra {
namespace {

// The one settings path every test here reads and writes; the .bad copies and the lock file used
// below are named from it.
constexpr const char* kSettings = "C:\\Users\\demo\\AppData\\Roaming\\com.velundra.cleaner\\velundra\\settings.json";

// Each test gets a fresh TempMachine, set up as a standard user with the app installed, and a
// TestShell that invokes commands by name with JSON arguments.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    shell.setup();
  }
  // Parses strictly and dereferences without a check, so call it only once a write has left a
  // valid file.
  json stored() { return *parse_json_strict(machine.read(kSettings)); }
  // On a failed call it prints the command's text but still returns the value, so the test carries
  // on to its other checks.
  json ok(const std::string& name, const json& args = json::object()) {
    auto a = shell.invoke(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.value();
  }
  // The returned value is the error object; callers read its "code" and "message".
  json rejected(const std::string& name, const json& args) {
    auto a = shell.invoke(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.text;
    return a.value();
  }

  test::TempMachine machine;
  test::TestShell shell;
};

// With no file, read_settings answers the full defaults, with a hasKey flag in place of the key;
// ai_status adds configured and timeoutMs.
TEST_F(SettingsTest, NoFileReadsAsTheDefaults) {
  EXPECT_EQ(to_compact(ok("read_settings")),
            R"({"version":1,"theme":"system","onboardingDone":false,"ai":{"enabled":false,"endpoint":"","model":"gpt-4o-mini","hasKey":false},"lastCleanup":null,"preferences":{"softwareSort":"idle","showSystemEntries":false}})");
  EXPECT_EQ(to_compact(ok("ai_status")),
            R"({"enabled":false,"endpoint":"","model":"gpt-4o-mini","hasKey":false,"configured":false,"timeoutMs":20000})");
}

// Each text is invalid in one way: a wrong type, a missing field, a leading BOM, a null object, a
// duplicate key, trailing content, values one past the unsigned 32-bit and signed 64-bit ranges, a
// negative count, or truncation.
TEST_F(SettingsTest, DamagedFilesReadAsTheDefaults) {
  const std::vector<std::string> damaged = {
      R"({"theme":5})",
      R"({"ai":{"enabled":true,"endpoint":"x"}})",  // model missing
      "\xEF\xBB\xBF{\"theme\":\"dark\"}",
      R"({"ai":null})",
      R"({"theme":"dark","theme":"light"})",
      R"({"theme":"dark"} {})",
      R"({"version":-1})",
      R"({"version":4294967296})",
      R"({"cleanupInProgress":9223372036854775808})",
      R"({"lastCleanup":{"finishedAtMs":1,"freedBytes":-5,"deletedFiles":0,"failedFiles":0}})",
      R"({"theme":"dark")",
  };
  for (const auto& text : damaged) {
    machine.write(kSettings, text);
    // The raw reader signals a refused file with an empty theme; load_settings answers the
    // defaults instead, theme "system".
    EXPECT_EQ(read_settings_file(kSettings).theme, "") << text;
    EXPECT_EQ(load_settings(kSettings).theme, "system") << text;
  }
  // Nulls for the optional fields and an unknown "extra" member are accepted, and missing fields
  // take their defaults, as version 1 and the default model show.
  machine.write(kSettings, R"({"theme":"dark","lastCleanup":null,"cleanupInProgress":null,"extra":{"x":[1]}})");
  const SettingsFile f = load_settings(kSettings);
  EXPECT_EQ(f.theme, "dark");
  EXPECT_EQ(f.version, 1u);
  EXPECT_EQ(f.ai.model, "gpt-4o-mini");
}

// A key stored in clear is read as a key. Any later write, even an unrelated theme change, drops
// "apiKey" and stores a non-empty "apiKeyProtected" that load_settings turns back into the same
// key.
TEST_F(SettingsTest, TheKeyIsStoredProtectedAndAClearKeyIsRewrittenProtected) {
  machine.write(kSettings, R"({"ai":{"enabled":true,"endpoint":"api.example.com","model":"m","apiKey":"sk-clear"}})");
  EXPECT_TRUE(ok("read_settings")["ai"]["hasKey"].get<bool>());
  ok("update_settings", {{"patch", {{"theme", "dark"}}}});
  const std::string text = machine.read(kSettings);
  EXPECT_EQ(text.find("sk-clear"), std::string::npos);
  EXPECT_EQ(text.find("\"apiKey\""), std::string::npos);
  EXPECT_EQ(load_settings(kSettings).ai.apiKey, "sk-clear");
  EXPECT_FALSE(stored()["ai"]["apiKeyProtected"].get<std::string>().empty());
}

TEST_F(SettingsTest, AKeyThatCannotBeUnprotectedIsKeptThroughUnrelatedWrites) {
  // A key protected for another user: it reads as no key, and survives every write
  // until a new key is saved.
  machine.write(kSettings, R"({"theme":"light","ai":{"enabled":false,"endpoint":"","model":"m","apiKeyProtected":"VkRQMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}})");
  // The stored blob does not unprotect here, so the view reports no key, yet the rest of the file
  // (theme light) is read normally.
  const json view = ok("read_settings");
  EXPECT_FALSE(view["ai"]["hasKey"].get<bool>());
  EXPECT_EQ(view["theme"], "light");
  // An unrelated patch rewrites the file but copies the blob through unchanged.
  ok("update_settings", {{"patch", {{"theme", "dark"}}}});
  EXPECT_EQ(stored()["ai"]["apiKeyProtected"], "VkRQMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  // A key of only spaces counts as no key given, so the old blob stays; only the real key on the
  // next save replaces it.
  ok("save_ai", {{"config", {{"enabled", false}, {"endpoint", ""}, {"model", "m"}, {"apiKey", "  "}}}});
  EXPECT_EQ(stored()["ai"]["apiKeyProtected"], "VkRQMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  ok("save_ai", {{"config", {{"enabled", false}, {"endpoint", ""}, {"model", "m"}, {"apiKey", "sk-new"}}}});
  EXPECT_NE(stored()["ai"]["apiKeyProtected"], "VkRQMQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(load_settings(kSettings).ai.apiKey, "sk-new");
}

TEST_F(SettingsTest, AKeyKeptByAnEarlierVersionStillOpensAndIsBoundToItsPurposeAtTheNextSave) {
  // Sets the machine up so that the earlier blob opens. Loading works, and the next save rewrites
  // the blob bound to kAiKeyPurpose.
  test::use_earlier_key(machine);
  machine.write(kSettings, std::string(R"({"ai":{"enabled":true,"endpoint":"api.example.com","model":"m","apiKeyProtected":")") +
                               test::kEarlierAiKeyStored + R"("}})");
  EXPECT_EQ(load_settings(kSettings).ai.apiKey, "sk-old-key");
  ok("update_settings", {{"patch", {{"theme", "dark"}}}});
  const std::string stored_key = stored()["ai"]["apiKeyProtected"].get<std::string>();
  EXPECT_NE(stored_key, test::kEarlierAiKeyStored);
  EXPECT_EQ(load_settings(kSettings).ai.apiKey, "sk-old-key");
  auto blob = base64_decode(stored_key);
  ASSERT_TRUE(blob);
  // Bound means it now opens only under the AI key purpose: neither unbound nor under the session
  // purpose.
  EXPECT_FALSE(platform::protection().unprotect_unbound(*blob)) << "the rewritten key is bound to its purpose";
  EXPECT_FALSE(platform::protection().unprotect(*blob, platform::kServedSessionPurpose));
  EXPECT_EQ(platform::protection().unprotect(*blob, platform::kAiKeyPurpose), "sk-old-key");

  // A session blob put in the key's place is no key.
  auto session = platform::protection().protect(R"({"token":"tok"})", platform::kServedSessionPurpose);
  ASSERT_TRUE(session);
  machine.write(kSettings, R"({"ai":{"enabled":true,"endpoint":"api.example.com","model":"m","apiKeyProtected":")" +
                               base64_encode(*session) + R"("}})");
  // A blob protected for the session purpose does not open as the AI key, so it loads as an empty
  // key.
  EXPECT_EQ(load_settings(kSettings).ai.apiKey, "");
}

// Protection whose every call fails, installed to show how a save behaves when the key cannot be
// protected.
class FailingProtection : public platform::DataProtection {
 public:
  std::optional<std::string> protect(const std::string&, std::string_view) override { return std::nullopt; }
  std::optional<std::string> unprotect(const std::string&, std::string_view) override { return std::nullopt; }
  std::optional<std::string> unprotect_unbound(const std::string&) override { return std::nullopt; }
};

TEST_F(SettingsTest, AKeyThatCannotBeProtectedFailsTheSaveAndWritesNothing) {
  // The first update leaves a known file whose bytes are compared after the refused save.
  ok("update_settings", {{"patch", {{"theme", "dark"}}}});
  const std::string before = machine.read(kSettings);
  test::PlatformOverride o;
  o.edit().protection = std::make_shared<FailingProtection>();
  const json e = rejected("save_ai", {{"config", {{"enabled", false}, {"endpoint", ""}, {"model", "m"}, {"apiKey", "sk"}}}});
  // Protection fails before anything is written, so the file stays byte for byte as before.
  EXPECT_EQ(e["code"], "protect_failed");
  EXPECT_EQ(machine.read(kSettings), before);
}

// The protection key's lock kept by another program while there is no key yet: the key is
// not made, and save_ai answers busy in words once the bound has passed, writing nothing.
TEST_F(SettingsTest, AKeyWhoseLockAnotherProgramKeepsAnswersBusy) {
  ok("update_settings", {{"patch", {{"theme", "dark"}}}});
  const std::string before = machine.read(kSettings);
  const std::string keyFile = machine.root() + "/held-key/protection.key";
  std::filesystem::create_directories(machine.root() + "/held-key");
  // An exclusive flock on the key file's ".lock" sibling, held through a descriptor the protection
  // never sees. protection.key does not exist, so making the key needs this lock.
  const int held = ::open((keyFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  test::PlatformOverride o;
  o.edit().protection = platform::standin::make_protection(keyFile);
  const json e = rejected("save_ai", {{"config", {{"enabled", false}, {"endpoint", ""}, {"model", "m"}, {"apiKey", "sk"}}}});
  ::close(held);
  EXPECT_EQ(e["code"], "busy");
  // This message is specific to the key's lock and differs from the settings-lock message in the
  // later test.
  EXPECT_EQ(e["message"], "另一个程序正占用加密 API 密钥用的钥匙，请稍后再试。");
  EXPECT_EQ(machine.read(kSettings), before);
}

TEST_F(SettingsTest, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
  // An "ai" object with enabled but no model is damaged, so this update must keep a copy before
  // replacing it.
  machine.write(kSettings, R"({"theme":"dark","ai":{"enabled":true}})");
  ok("update_settings", {{"patch", {{"onboardingDone", true}}}});
  EXPECT_EQ(machine.read(std::string(kSettings) + ".bad"), R"({"theme":"dark","ai":{"enabled":true}})");
  EXPECT_TRUE(stored()["onboardingDone"].get<bool>());
  // A sound file is replaced without a copy.
  machine.write(std::string(kSettings) + ".bad", "old");
  ok("update_settings", {{"patch", {{"onboardingDone", false}}}});
  EXPECT_EQ(machine.read(std::string(kSettings) + ".bad"), "old");
}

TEST_F(SettingsTest, SettingsThatCannotBeReadAreNeverReplaced) {
  // The file is there but cannot be opened: held by another program (a sharing
  // violation), or not readable by this user.
  ok("save_ai", {{"config", {{"enabled", true}, {"endpoint", "api.example.com"}, {"model", "m"}, {"apiKey", "sk-1"}}}});
  ok("update_settings", {{"patch", {{"theme", "dark"}}}});
  const std::string before = machine.read(kSettings);
  struct Case {
    uint32_t error;
    const char* code;
  };
  // A sharing violation maps to io_error and access denied to permission_denied. Each case builds
  // its own override, which ends with that loop pass.
  for (const Case c : {Case{platform::winerr::kSharingViolation, "io_error"},
                       Case{platform::winerr::kAccessDenied, "permission_denied"}}) {
    SCOPED_TRACE(c.code);
    test::PlatformOverride o;
    // Wraps the current file system and fails reads of only this path, keyed by winpath::path_key.
    auto scripted = std::make_shared<test::ScriptedFileSystem>(platform::current().fs);
    scripted->failRead[winpath::path_key(kSettings)] = c.error;
    o.edit().fs = scripted;
    // Reading still answers, with the defaults.
    EXPECT_EQ(ok("read_settings")["theme"], "system");
    EXPECT_FALSE(ok("ai_status")["hasKey"].get<bool>());
    // Every write fails with its command's error, and leaves the file alone.
    EXPECT_EQ(rejected("update_settings", {{"patch", {{"theme", "light"}}}})["code"], c.code);
    EXPECT_EQ(rejected("save_ai", {{"config", {{"enabled", false}, {"endpoint", ""}, {"model", "m"}}}})["code"], c.code);
    // The cleanup run still runs and reports; only its markers are not written.
    const json report = ok("run_cleanup", {{"selectedIds", {"system.user-temp"}}, {"dryRun", false}});
    EXPECT_EQ(report["dryRun"], false);
    EXPECT_EQ(machine.read(kSettings), before);
  }
  // An unreadable file is not treated as damaged, so no .bad copy is made. Once the overrides are
  // gone, the earlier theme and key read back.
  EXPECT_FALSE(machine.exists(std::string(kSettings) + ".bad"));
  EXPECT_EQ(ok("read_settings")["theme"], "dark");
  EXPECT_EQ(load_settings(kSettings).ai.apiKey, "sk-1");
}

// settings.json made a link out of the data folder, to a file of good settings: it is not
// followed when read (the defaults), and the next save moves the link aside and writes a
// plain file in its place; the file it pointed to is never written.
TEST_F(SettingsTest, ASettingsFileThatIsALinkIsNeitherFollowedNorWrittenThrough) {
  const std::string outside = machine.root() + "/outside-settings.json";
  const std::string outsideText = R"({"theme":"dark","onboardingDone":true})";
  std::ofstream(outside) << outsideText;
  std::filesystem::create_directories(std::filesystem::path(machine.host(kSettings)).parent_path());
  // The link leads out of the data folder to good settings. Reading yields the default theme,
  // which shows the link was not followed.
  machine.symlink(kSettings, outside);
  EXPECT_EQ(ok("read_settings")["theme"], "system");
  ok("update_settings", {{"patch", {{"theme", "light"}}}});
  // The save renames the link itself to .bad (it is still a link) and writes a regular file where
  // it stood.
  EXPECT_TRUE(std::filesystem::is_symlink(machine.host(std::string(kSettings) + ".bad")));
  EXPECT_FALSE(std::filesystem::is_symlink(machine.host(kSettings)));
  EXPECT_EQ(stored()["theme"], "light");
  // The file the link pointed to keeps its exact text.
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), outsideText);
}

// A file as the program has written it so far (tests/fixtures): it still reads, every
// field as written, and an empty patch writes the same bytes again.
TEST_F(SettingsTest, AFileOfTheEarlierBuildStillReads) {
  // Read in binary so the byte comparison at the end sees the exact bytes, line endings included.
  std::ifstream in(std::string(VELUNDRA_SOURCE_DIR) + "/tests/fixtures/settings.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty());
  machine.write(kSettings, text.str());
  const SettingsFile f = load_settings(kSettings);
  EXPECT_EQ(f.theme, "dark");
  EXPECT_TRUE(f.onboardingDone);
  EXPECT_EQ(f.ai.endpoint, "https://api.example.com/v1");
  ASSERT_TRUE(f.lastCleanup);
  EXPECT_EQ(f.lastCleanup->freedBytes, 734003200u);
  EXPECT_EQ(f.preferences.softwareSort, "size");
  EXPECT_TRUE(f.preferences.showSystemEntries);
  // An empty patch still rewrites the file; matching the fixture's bytes shows the writer produces
  // the same form the earlier build wrote.
  ok("update_settings", {{"patch", json::object()}});
  EXPECT_EQ(machine.read(kSettings), text.str());
}

TEST_F(SettingsTest, EachDamagedFileIsKeptAsideWithoutOverwritingAnEarlierOne) {
  const std::string damaged[] = {R"({"theme":5})", "{\"theme\":\"dark\"", R"({"ai":null})"};
  // Three damaged files in turn, each replaced by an update. The copies go to .bad, then .bad.1,
  // then .bad.2, so no copy overwrites an earlier one.
  for (const auto& text : damaged) {
    machine.write(kSettings, text);
    ok("update_settings", {{"patch", {{"theme", "light"}}}});
  }
  EXPECT_EQ(machine.read(std::string(kSettings) + ".bad"), damaged[0]);
  EXPECT_EQ(machine.read(std::string(kSettings) + ".bad.1"), damaged[1]);
  EXPECT_EQ(machine.read(std::string(kSettings) + ".bad.2"), damaged[2]);
  EXPECT_EQ(stored()["theme"], "light");
}

TEST_F(SettingsTest, WrittenFileHasTheFixedFormAndKeepsARunningCleanupMarker) {
  machine.write(kSettings, R"({"cleanupInProgress":1700000000000,"lastCleanup":{"finishedAtMs":5,"freedBytes":6,"deletedFiles":7,"failedFiles":8}})");
  ok("update_settings", {{"patch", json::object()}});
  // The fixed form: two-space indent, fixed key order, no trailing newline, an empty
  // apiKeyProtected when there is no key, and lastCleanup and cleanupInProgress kept as read.
  EXPECT_EQ(machine.read(kSettings),
            "{\n  \"version\": 1,\n  \"theme\": \"system\",\n  \"onboardingDone\": false,\n  \"ai\": {\n"
            "    \"enabled\": false,\n    \"endpoint\": \"\",\n    \"model\": \"gpt-4o-mini\",\n"
            "    \"apiKeyProtected\": \"\"\n  },\n  \"lastCleanup\": {\n    \"finishedAtMs\": 5,\n"
            "    \"freedBytes\": 6,\n    \"deletedFiles\": 7,\n    \"failedFiles\": 8\n  },\n"
            "  \"cleanupInProgress\": 1700000000000,\n  \"preferences\": {\n    \"softwareSort\": \"idle\",\n"
            "    \"showSystemEntries\": false\n  }\n}");
  // Neither a patch nor the settings view can touch the marker.
  ok("update_settings", {{"patch", {{"cleanupInProgress", nullptr}, {"hasKey", true}}}});
  EXPECT_EQ(stored()["cleanupInProgress"], 1700000000000);
}

TEST_F(SettingsTest, UpdatePatchesMergeAndAreValidated) {
  struct Case {
    json patch;
    std::string code;  // empty: accepted
  };
  // With both theme and sort invalid, the theme is reported. Wrong types, null objects and a
  // non-object patch give invalid_json. Enabling AI without an endpoint and model gives
  // ai_not_configured, while a null lastCleanup is accepted.
  const std::vector<Case> cases = {
      {{{"preferences", {{"softwareSort", "size"}}}}, ""},
      {{{"theme", "Dark"}}, "invalid_theme"},
      {{{"theme", "dark"}, {"preferences", {{"softwareSort", "Size"}}}}, "invalid_sort"},
      {{{"theme", "x"}, {"preferences", {{"softwareSort", "x"}}}}, "invalid_theme"},
      {{{"theme", 5}}, "invalid_json"},
      {{{"ai", nullptr}}, "invalid_json"},
      {{{"preferences", nullptr}}, "invalid_json"},
      {{{"version", -1}}, "invalid_json"},
      {json(5), "invalid_json"},
      {json(nullptr), "invalid_json"},
      {{{"ai", {{"enabled", true}}}}, "ai_not_configured"},
      {{{"lastCleanup", nullptr}}, ""},
  };
  // Set first so that the final check shows the softwareSort patch merged into preferences instead
  // of replacing it.
  ok("update_settings", {{"patch", {{"preferences", {{"showSystemEntries", true}}}}}});
  for (const auto& c : cases) {
    // Read on each pass, so a refused patch is compared with the file as the last accepted patch
    // left it.
    const std::string before = machine.read(kSettings);
    auto a = shell.invoke("update_settings", {{"patch", c.patch}});
    if (c.code.empty()) {
      EXPECT_TRUE(a.ok) << to_compact(c.patch) << " " << a.text;
    } else {
      ASSERT_FALSE(a.ok) << to_compact(c.patch);
      EXPECT_EQ(a.value()["code"], c.code) << to_compact(c.patch) << " " << a.text;
      EXPECT_EQ(machine.read(kSettings), before) << "a refused patch changed the file";
    }
  }
  const json prefs = ok("read_settings")["preferences"];
  EXPECT_EQ(prefs["softwareSort"], "size");
  EXPECT_TRUE(prefs["showSystemEntries"].get<bool>());
  EXPECT_EQ(rejected("update_settings", {{"patch", {{"ai", {{"enabled", true}}}}}})["message"],
            "开启 AI 需要先填写接口地址和模型名称。");
}

TEST_F(SettingsTest, SaveAiNormalisesAndNeverClearsTheKey) {
  json s = ok("save_ai", {{"config", {{"enabled", true}, {"endpoint", "  api.example.com/v1/chat/completions// "},
                                       {"model", " gpt-4o "}, {"apiKey", " sk-1 "}}}});
  EXPECT_EQ(to_compact(s), R"({"enabled":true,"endpoint":"https://api.example.com/v1","model":"gpt-4o","hasKey":true,"configured":true,"timeoutMs":20000})");
  EXPECT_EQ(load_settings(kSettings).ai.apiKey, "sk-1");
  // A null apiKey keeps the stored key, so hasKey stays true.
  s = ok("save_ai", {{"config", {{"enabled", true}, {"endpoint", "api.example.com"}, {"model", "m"}, {"apiKey", nullptr}}}});
  EXPECT_TRUE(s["hasKey"].get<bool>());
  // With AI disabled, an empty endpoint and model are saved as given.
  s = ok("save_ai", {{"config", {{"enabled", false}, {"endpoint", ""}, {"model", ""}}}});
  EXPECT_EQ(s["endpoint"], "");
  EXPECT_EQ(s["model"], "");
  // When enabled, a model of spaces or an endpoint of only a slash is refused.
  EXPECT_EQ(rejected("save_ai", {{"config", {{"enabled", true}, {"endpoint", "x.com"}, {"model", "  "}}}})["code"],
            "ai_not_configured");
  EXPECT_EQ(rejected("save_ai", {{"config", {{"enabled", true}, {"endpoint", " / "}, {"model", "m"}}}})["code"],
            "ai_not_configured");
  // With a model and no key the save succeeds but the AI is not configured.
  machine.write(kSettings, "{}");
  // x.com is not local, so with no stored key the save succeeds but configured is false.
  s = ok("save_ai", {{"config", {{"enabled", true}, {"endpoint", "x.com"}, {"model", "m"}}}});
  EXPECT_FALSE(s["configured"].get<bool>());
  // A stored theme outside the allowed values fails the save.
  machine.write(kSettings, R"({"theme":"blue"})");
  EXPECT_EQ(rejected("save_ai", {{"config", {{"enabled", false}, {"endpoint", ""}, {"model", ""}}}})["code"],
            "invalid_theme");
}

// Holds the first call for the lock of one file after arm() until let_go(): while it is
// held, the change that asked is known to be waiting for the lock, however slow the machine.
class HeldLockFs : public test::ForwardingFileSystem {
 public:
  // path_ is compared exactly with the path passed to lock_file.
  HeldLockFs(std::shared_ptr<platform::FileSystem> inner, std::string path)
      : ForwardingFileSystem(std::move(inner)), path_(std::move(path)) {}
  using platform::FileSystem::lock_file;
  // For the armed path it disarms so only one call is held, sets held_, wakes wait_held, and
  // blocks until let_go. Only then does it forward to the real lock, which is what meets the other
  // process.
  platform::OsResult<std::unique_ptr<platform::FileLock>> lock_file(
      const std::string& path, std::optional<std::chrono::milliseconds> limit) override {
    if (path == path_) {
      std::unique_lock lock(mu_);
      if (armed_) {
        armed_ = false;
        held_ = true;
        cv_.notify_all();
        // The wait releases mu_ while blocked, so arm, wait_held and let_go can still take it.
        cv_.wait(lock, [&] { return !held_; });
      }
    }
    return inner_->lock_file(path, limit);
  }
  void arm() {
    std::lock_guard lock(mu_);
    armed_ = true;
  }
  // Returns false if no call arrives within 60 seconds; the test asserts on this only after
  // let_go, so a failure never leaves a call parked.
  bool wait_held() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
  }
  // Must follow a held call; without it the command's thread stays blocked inside lock_file.
  void let_go() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false, held_ = false;
};

// Another program keeps settings.lock taken (flock from a process of its own): a settings
// change waits a few seconds at most, off the front end's main thread, so that the calls
// after it (the rule list) are answered meanwhile, and then answers `busy` in words with
// nothing written: the other program never lets go, so only the wait's own limit ends it.
// Once the other program lets go, the change goes through.
TEST_F(SettingsTest, ALockHeldByAnotherProcessMakesAChangeBusyAndFreezesNothing) {
  ok("update_settings", {{"patch", {{"theme", "light"}}}});
  const std::string before = machine.read(kSettings);
  // host maps the lock path to the real file, so the child locks the same file the commands will
  // ask for.
  const std::string lockFile = machine.host(data_file_lock_path(kSettings));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The lock must belong to another process, so a child takes it, reports through the pipe, and
  // pauses until it is killed.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  // Blocks until the child holds the lock, so the commands below meet a held lock.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder took the lock";
  {
    test::PlatformOverride o;
    // Wraps the file system currently in the override and is then installed in its place.
    auto fs = std::make_shared<HeldLockFs>(o.edit().fs, data_file_lock_path(kSettings));
    o.edit().fs = fs;
    for (const char* name : {"update_settings", "save_ai"}) {
      const json args = std::string(name) == "save_ai"
                            ? json{{"config", {{"enabled", true}, {"endpoint", "x.com"}, {"model", "m"}}}}
                            : json{{"patch", {{"theme", "dark"}}}};
      // Armed before start, so the command's first call for this lock is the one held.
      fs->arm();
      // Returns a call id without waiting; the answer is collected by shell.wait.
      const int call = shell.start(name, args);
      const bool held = fs->wait_held();
      // Answered while the change waits for the lock: nothing holds the main thread.
      const bool rules = shell.invoke("cleanup_rules").ok;
      const bool read = shell.invoke("read_settings").ok;
      // Released before the assertions, so an early ASSERT exit cannot leave the command's thread
      // blocked.
      fs->let_go();
      ASSERT_TRUE(held) << name << " never asked for the lock";
      EXPECT_TRUE(rules) << name;
      EXPECT_TRUE(read) << name;
      // After let_go the real lock still conflicts with the child, so this answer comes only when
      // the wait's own bound runs out.
      auto answer = shell.wait(call);
      ASSERT_FALSE(answer.ok) << name << ": " << answer.text;
      EXPECT_EQ(answer.value(), (json{{"code", "busy"}, {"message", "另一个程序正占用设置，请稍后再试。"}})) << name;
    }
  }
  EXPECT_EQ(machine.read(kSettings), before);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The child has been killed and reaped, so its lock is gone and the same change now succeeds.
  EXPECT_EQ(ok("update_settings", {{"patch", {{"theme", "dark"}}}})["theme"], "dark");
}

TEST(AiConfig, ConfiguredNeedsEndpointModelAndAKeyUnlessLocal) {
  struct Case {
    std::string endpoint, model, key;
    bool configured;
  };
  const std::vector<Case> cases = {
      {"https://api.x.com", "m", "k", true},   {"https://api.x.com", "m", " ", false},
      {"http://LOCALHOST:8080", "m", "", true}, {"http://127.0.0.1/v1", "m", "", true},
      {"http://[::1]:1", "m", "", true},        {"", "m", "k", false},
      {"https://api.x.com", "  ", "k", false},  {" // ", "m", "k", false},
  };
  for (const auto& c : cases) {
    AiSettings ai;
    ai.endpoint = c.endpoint;
    ai.model = c.model;
    ai.apiKey = c.key;
    EXPECT_EQ(ai_config_from_settings(ai).configured, c.configured) << c.endpoint << "|" << c.model << "|" << c.key;
  }
}

TEST(MergeJson, ObjectsMergeAndEverythingElseReplaces) {
  json target = *parse_json_strict(R"({"a":{"b":1,"c":2},"d":[0,0]})");
  // Objects merge key by key. A null is stored as a value rather than removing the key ("b"
  // becomes null, "c" stays), and arrays and scalars replace whole.
  merge_json(target, *parse_json_strict(R"({"a":{"b":null},"d":[1],"e":"x"})"));
  EXPECT_EQ(to_compact(target), R"({"a":{"b":null,"c":2},"d":[1],"e":"x"})");
  // A patch that is not an object replaces the whole target.
  merge_json(target, json(5));
  EXPECT_EQ(target, json(5));
}

}  // namespace
}  // namespace velundra
