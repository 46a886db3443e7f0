// The Win32 registry, shell, data protection, environment and machine facts against the
// Wine machine.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <dpapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <optional>
#include <vector>

#include "app/host.hpp"
#include "app/system_folders.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "win32/support/scratch.hpp"

namespace velundra::platform {
namespace {

std::string bytes_of(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

// A key written through the API in one view of HKLM\SOFTWARE (or in HKCU), removed at the end.
class TestKey {
 public:
  TestKey(HKEY root, const std::wstring& path, REGSAM view) : root_(root), path_(path), view_(view) {
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~TestKey() {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(root_, path_.c_str());
    RegDeleteKeyExW(root_, path_.c_str(), view_, 0);
  }
  bool ok() const { return key_ != nullptr; }
  void set(const wchar_t* name, DWORD type, const std::string& data) {
    RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  }
  void subkey(const wchar_t* name) {
    HKEY sub = nullptr;
    RegCreateKeyExW(key_, name, 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &sub, nullptr);
    if (sub) RegCloseKey(sub);
  }

 private:
  HKEY root_;
  std::wstring path_;
  REGSAM view_;
  HKEY key_ = nullptr;
};

TEST(Win32Registry, ReadsBothViewsAndEveryValueType) {
  const std::wstring path = L"SOFTWARE\\VelundraTests-" + std::to_wstring(GetCurrentProcessId());
  TestKey native(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY);
  TestKey wow(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY);
  ASSERT_TRUE(native.ok() && wow.ok());
  native.set(L"View", REG_SZ, bytes_of(L"64 位"));
  wow.set(L"View", REG_SZ, bytes_of(L"32 位"));
  native.set(L"Path", REG_EXPAND_SZ, bytes_of(L"%ProgramFiles%\\应用"));
  native.set(L"Count", REG_DWORD, std::string("\x2a\x00\x00\x00", 4));
  native.set(L"Big", REG_QWORD, std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8));
  native.set(L"List", REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(L"一\0二\0"), 5 * sizeof(wchar_t)));
  native.set(L"Raw", REG_BINARY, std::string("\x00\xff\x10", 3));
  native.set(L"Short", REG_DWORD, std::string("\x01\x02", 2));  // a DWORD of the wrong size
  native.set(L"", REG_SZ, bytes_of(L"default"));
  native.subkey(L"子键");

  const std::string key = "SOFTWARE\\VelundraTests-" + std::to_string(GetCurrentProcessId());
  auto k64 = registry().open(Hive::LocalMachine, key, RegView::Native64);
  auto k32 = registry().open(Hive::LocalMachine, key, RegView::Wow32);
  ASSERT_TRUE(k64 && k32);
  EXPECT_EQ(reg_string(*k64->value("View")), "64 位");
  EXPECT_EQ(reg_string(*k32->value("View")), "32 位");
  EXPECT_EQ(reg_string(*k64->value("Path")), "%ProgramFiles%\\应用");
  EXPECT_EQ(k64->value("Path")->type, reg::kExpandSz);
  EXPECT_EQ(reg_number(*k64->value("Count")), 42u);
  EXPECT_EQ(reg_number(*k64->value("Big")), 0x200000001ull);
  EXPECT_EQ(reg_multi_string(*k64->value("List")), (std::vector<std::string>{"一", "二"}));
  EXPECT_EQ(k64->value("Raw")->data, std::string("\x00\xff\x10", 3));
  // Read as the stand-in reads it: the raw bytes, and no number from two bytes.
  EXPECT_EQ(k64->value("Short")->data.size(), 2u);
  EXPECT_FALSE(reg_number(*k64->value("Short")));
  EXPECT_EQ(reg_string(*k64->value("")), "default");
  EXPECT_FALSE(k64->value("Missing"));
  EXPECT_EQ(k64->subkeys(), std::vector<std::string>{"子键"});
  EXPECT_TRUE(k32->subkeys().empty());
  EXPECT_EQ(k64->values().size(), 8u);
  EXPECT_FALSE(registry().open(Hive::LocalMachine, key + "\\nothing", RegView::Native64));
}

TEST(Win32Registry, ReadsTheCurrentUsersHive) {
  const std::wstring path = L"Software\\VelundraTests-" + std::to_wstring(GetCurrentProcessId());
  TestKey user(HKEY_CURRENT_USER, path, 0);
  ASSERT_TRUE(user.ok());
  user.set(L"Name", REG_SZ, bytes_of(L"用户"));
  auto k = registry().open(Hive::CurrentUser, "Software\\VelundraTests-" + std::to_string(GetCurrentProcessId()),
                           RegView::Native64);
  ASSERT_TRUE(k);
  EXPECT_EQ(reg_string(*k->value("Name")), "用户");
}

constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);

TEST(Win32Shell, RecyclingNeverDeletesForGood) {
  test::Scratch s;
  s.write("回收.txt", "bytes");
  const RecycleOutcome r = shell().move_to_recycle_bin(s.path("回收.txt"));
  if (!r.recycled) {
    // Whatever failed, the file is still where it was.
    EXPECT_TRUE(s.exists("回收.txt"));
    EXPECT_NE(r.errorCode, 0u);
    if (r.errorCode == static_cast<uint32_t>(kNotImplemented)) {
      GTEST_SKIP() << "IFileOperation is a stub on this system (E_NOTIMPL under Wine 8): nothing is recycled";
    }
    FAIL() << "not recycled: " << r.errorCode;
  }
  EXPECT_FALSE(s.exists("回收.txt"));
}

// Puts a scratch file in the recycle bin the way the shell's older call does (which Wine
// implements, unlike IFileOperation); SHFileOperationW's answer.
int put_in_bin(const std::string& path) {
  std::wstring from = test::to_wide(path).substr(4);  // no "\\?\"
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NO_UI;
  return SHFileOperationW(&op);
}

TEST(Win32Shell, QueriesAndEmptiesTheRecycleBin) {
  (void)shell().empty_recycle_bin("C:\\");  // start from an empty bin
  test::Scratch s;
  s.write("bin.txt", std::string(1000, 'b'));
  ASSERT_EQ(put_in_bin(s.path("bin.txt")), 0);
  auto full = shell().query_recycle_bin("C:\\");
  ASSERT_TRUE(full.ok());
  EXPECT_GE(full->items, 1u);
  EXPECT_GE(full->bytes, 1000u);
  EXPECT_GE(shell().empty_recycle_bin("C:\\"), 0);
  auto empty = shell().query_recycle_bin("C:\\");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->items, 0u);
}

// The shell's own listing of the bin, with one file put there. Wine 8's shell does not
// enumerate the Recycle Bin folder (its BHID_EnumItems answers MK_E_NOOBJECT), so there
// the items are not told, which is an answer too; on Windows the file is listed by the
// place it was deleted from.
TEST(Win32Shell, ListsTheRecycleBinOrSaysItCannot) {
  (void)shell().empty_recycle_bin("C:\\");
  test::Scratch s;
  s.write("listed.txt", "bytes");
  ASSERT_EQ(put_in_bin(s.path("listed.txt")), 0);
  ASSERT_FALSE(s.exists("listed.txt"));
  const auto items = shell().list_recycle_bin("C:\\");
  const auto other = shell().list_recycle_bin("Q:\\");
  (void)shell().empty_recycle_bin("C:\\");
  if (!items && test::under_wine()) {
    EXPECT_FALSE(other);
    GTEST_SKIP() << "Wine's shell does not enumerate the Recycle Bin folder: its items are not told";
  }
  ASSERT_TRUE(items);
  bool listed = false;
  for (const RecycledItem& i : *items) listed = listed || winpath::same_path(i.originalPath, s.path("listed.txt"));
  EXPECT_TRUE(listed);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST(Win32Shell, NamesTheRoamingFolder) {
  auto roaming = shell().roaming_app_data();
  ASSERT_TRUE(roaming);
  EXPECT_TRUE(winpath::is_absolute(*roaming)) << *roaming;
  EXPECT_TRUE(fs().stat(*roaming, true)->is_dir());
}

TEST(Win32Protection, RoundTripsAndRefusesDamagedBlobs) {
  constexpr auto kFor = kAiKeyPurpose;
  for (const std::string& secret : {std::string(), std::string("令牌 token"), std::string(100000, '\x01')}) {
    auto blob = protection().protect(secret, kFor);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find("令牌"), std::string::npos);
    EXPECT_EQ(protection().unprotect(*blob, kFor), secret);
    std::string damaged = *blob;
    damaged[damaged.size() / 2] ^= 0x55;
    const auto opened = protection().unprotect(damaged, kFor);
    // Wine's DPAPI keeps no integrity check over the blob: a damaged one still opens
    // there, to other bytes or the same.
    if (!test::under_wine()) {
      EXPECT_FALSE(opened);
    }
  }
  EXPECT_FALSE(protection().unprotect("not a blob", kFor));
}

// The purpose is the blob's entropy: a blob opens only for it, and one protected without
// entropy (by an earlier version) only where no purpose is asked for.
TEST(Win32Protection, ABlobOpensOnlyForItsPurpose) {
  auto key = protection().protect("sk-secret", kAiKeyPurpose);
  auto session = protection().protect(R"({"token":"tok"})", kServedSessionPurpose);
  ASSERT_TRUE(key && session);
  EXPECT_FALSE(protection().unprotect(*key, kServedSessionPurpose));
  EXPECT_FALSE(protection().unprotect(*session, kAiKeyPurpose));
  EXPECT_FALSE(protection().unprotect_unbound(*key));
  const std::string clear = "sk-old";
  DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  const std::string earlier(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  EXPECT_EQ(protection().unprotect_unbound(earlier), "sk-old");
  EXPECT_FALSE(protection().unprotect(earlier, kAiKeyPurpose));
  EXPECT_FALSE(protection().unprotect(earlier, kServedSessionPurpose));
}

TEST(Win32Environment, TellsAbsentFromEmpty) {
  SetEnvironmentVariableW(L"VELUNDRA_TEST_EMPTY", L"");
  SetEnvironmentVariableW(L"VELUNDRA_TEST_TEXT", L"中文");
  SetEnvironmentVariableW(L"VELUNDRA_TEST_ABSENT", nullptr);
  EXPECT_EQ(env().get("VELUNDRA_TEST_TEXT"), "中文");
  EXPECT_EQ(env().get("velundra_test_text"), "中文");
  EXPECT_EQ(env().get("VELUNDRA_TEST_EMPTY"), "");
  EXPECT_EQ(env().get("VELUNDRA_TEST_ABSENT"), std::nullopt);
}

TEST(Win32System, ReportsTheMachine) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const uint64_t clock = platform::clock().system_filetime();
  EXPECT_LT(clock > ticks ? clock - ticks : ticks - clock, 50000000u);  // within 5 s

  auto space = platform::system().disk_space("C:\\");
  ASSERT_TRUE(space);
  EXPECT_GT(space->totalBytes, 0u);
  EXPECT_LE(space->freeBytes, space->totalBytes);
  EXPECT_FALSE(platform::system().disk_space("Q:\\"));
  EXPECT_GT(platform::system().total_memory().value_or(0), 0u);
  EXPECT_GE(platform::system().processor_count(), 1u);
  auto exe = platform::system().executable_path();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(to_lower(winpath::file_name(*exe)), "velundra_win32_tests.exe");
  // This process is listed by its name and with the path of its image.
  const auto processes = platform::system().running_processes();
  const auto self = std::find_if(processes.begin(), processes.end(), [](const platform::RunningProcess& p) {
    return to_lower(p.name) == "velundra_win32_tests.exe";
  });
  ASSERT_NE(self, processes.end());
  ASSERT_TRUE(self->imagePath.has_value());
  EXPECT_TRUE(winpath::same_path(*self->imagePath, *exe)) << *self->imagePath;
  EXPECT_EQ(platform::system().process_id(), GetCurrentProcessId());
  EXPECT_TRUE(winpath::is_absolute(platform::system().current_directory()));
}

std::string known(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder)) && folder) out = win32::from_system_path(folder);
  CoTaskMemFree(folder);
  return out;
}

// An elevated copy may take its environment from HKCU\Environment, which the user writes:
// the folders the guard keeps and the cleanup starts from are the system's known folders
// whatever the environment says; TEMP and TMP are the environment's, as Windows defines
// them.
TEST(Win32Machine, TheSystemsFoldersAreItsKnownFoldersNotTheEnvironments) {
  // The variables an environment may set in place of each known folder.
  const wchar_t* const named[] = {L"SystemRoot",  L"windir",          L"ProgramW6432", L"ProgramFiles",
                                  L"ProgramFiles(x86)", L"ProgramData", L"ALLUSERSPROFILE", L"USERPROFILE",
                                  L"LOCALAPPDATA", L"APPDATA",         L"SystemDrive"};
  struct Saved {
    std::wstring name;
    std::optional<std::wstring> value;
  };
  std::vector<Saved> saved;
  for (const wchar_t* name : named) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    saved.push_back({name, n ? std::optional<std::wstring>(std::wstring(buffer, n)) : std::nullopt});
  }
  wchar_t temp[32768];
  const DWORD tempLength = GetEnvironmentVariableW(L"TEMP", temp, 32768);
  const std::string windows = known(FOLDERID_Windows), programFiles = known(FOLDERID_ProgramFiles),
                    programFilesX86 = known(FOLDERID_ProgramFilesX86), programData = known(FOLDERID_ProgramData),
                    profile = known(FOLDERID_Profile), local = known(FOLDERID_LocalAppData),
                    roaming = known(FOLDERID_RoamingAppData);
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(profile.empty());
  for (const wchar_t* name : named) {
    SetEnvironmentVariableW(name, std::wstring(name) == L"SystemDrive" ? L"Q:" : L"Q:\\the user's choice");
  }
  SetEnvironmentVariableW(L"TEMP", L"Q:\\the user's temp");
  const SystemFolders f = system_folders();
  for (const Saved& v : saved) SetEnvironmentVariableW(v.name.c_str(), v.value ? v.value->c_str() : nullptr);
  SetEnvironmentVariableW(L"TEMP", tempLength ? std::wstring(temp, tempLength).c_str() : nullptr);
  EXPECT_EQ(f.windowsDir, windows);
  EXPECT_EQ(f.systemDrive, windows.substr(0, 2));
  EXPECT_EQ(f.programFiles, programFiles);
  EXPECT_EQ(f.programFilesX86, programFilesX86);
  EXPECT_EQ(f.programData, programData);
  EXPECT_EQ(f.userProfile, profile);
  EXPECT_EQ(f.localAppData, local);
  EXPECT_EQ(f.roamingAppData, roaming);
  EXPECT_EQ(f.appDataDir, winpath::join(roaming, kAppIdentifier));
  EXPECT_EQ(f.tempDir, "Q:\\the user's temp") << "TEMP is the environment's";
}

}  // namespace
}  // namespace velundra::platform
