// The installed-software inventory: Uninstall keys of both machine views and the user,
// duplicates, updates, kinds, install folders, ids, order and the 60-second cache.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/app_state.hpp"
#include "cleanup/rules.hpp"
#include "commands.hpp"
#include "software/inventory.hpp"
#include "software/usage.hpp"
#include "support/fakes.hpp"
#include "support/folders.hpp"
#include "support/machine.hpp"

namespace velundra {
namespace {

// Reads a fixture file from the source tree's tests/fixtures folder whole, in binary mode, so
// registry text reaches write_reg byte for byte.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELUNDRA_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the first entry that matches both display name and registry scope, or nullptr; the tests
// dereference the result directly, so each name they ask for must be in the inventory.
const SoftwareEntry* by_name(const SoftwareInventory& inv, const std::string& name, const std::string& scope) {
  for (const auto& e : inv.entries) {
    if (e.name == name && e.registryScope == scope) return &e;
  }
  return nullptr;
}

// Each test starts as a standard user, with the uninstall.reg fixture written before install();
// every test here writes first and installs after.
class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.write_reg("uninstall.reg", fixture("uninstall.reg"));
    machine.install();
  }
  // Builds the inventory with a Windows folder, a usage-file path in the data folder and a fixed
  // time in milliseconds, so no result depends on the real clock.
  SoftwareInventory build() {
    return build_software_inventory("C:\\Windows", "C:\\Users\\demo\\AppData\\Roaming\\velundra\\usage.json",
                                    1'800'000'000'000);
  }
  test::TempMachine machine;
};

TEST_F(InventoryTest, ListsEachProgramOnceInNameOrder) {
  const SoftwareInventory inv = build();
  std::vector<std::string> names;
  // The scope prefix keeps the two "Foo App" entries apart.
  for (const auto& e : inv.entries) names.push_back(e.registryScope + ":" + e.name);
  // The expected order compares names without case ("kb 12 Tool" comes after "Foo App" and before
  // "Microsoft …"), and for an equal name the machine entry comes before the user entry.
  EXPECT_EQ(names,
            (std::vector<std::string>{"machine:Bar (x86)", "machine:Foo App", "user:Foo App", "machine:kb 12 Tool",
                                      "machine:Microsoft Visual C++ 2015 Redistributable (x64)", "machine:Odd\nLine",
                                      "machine:Pixel Studio", "machine:Radeon Settings", "machine:Shell Helper",
                                      "machine:Tools for .NET", "user:微信"}));
  // One fixture entry is counted as hidden rather than listed, so the list holds 11 entries.
  EXPECT_EQ(inv.hiddenSystemCount, 1u);
}

// Each id is 16 hex digits; the same scope, name and subkey always give the same id, and changing
// only the scope ("machine" against "user" for Foo App) changes it.
TEST_F(InventoryTest, IdsAreSha256OfScopeSubkeyAndName) {
  const SoftwareInventory inv = build();
  // Digests worked out independently of the program (sha256sum of the three texts).
  EXPECT_EQ(by_name(inv, "Foo App", "machine")->id, "5d5fc87b25dc5ddc");
  EXPECT_EQ(by_name(inv, "Foo App", "user")->id, "c6aa8251388bac2c");
  EXPECT_EQ(by_name(inv, "Bar (x86)", "machine")->id, "5e6045753c03454e");
}

TEST_F(InventoryTest, TheSixtyFourBitViewWinsAndTheFieldsAreRead) {
  const SoftwareInventory inv = build();
  const SoftwareEntry& foo = *by_name(inv, "Foo App", "machine");
  EXPECT_EQ(foo.version, "2.1");
  EXPECT_EQ(foo.publisher, "Foo Ltd");
  EXPECT_EQ(foo.executableName, "foo.exe");
  EXPECT_EQ(foo.installLocation, "C:\\Program Files\\Foo");
  // The registry estimate is reported in bytes, 1024 times the stored number; Gfx Panel below
  // shows the same scaling.
  EXPECT_EQ(foo.estimatedBytes, 1024u * 1024u);
  EXPECT_EQ(foo.installedAtMs, 1709164800000);  // 2024-02-29 00:00 UTC
  EXPECT_EQ(foo.uninstallString, "\"C:\\Program Files\\Foo\\uninst.exe\" /S");
  EXPECT_EQ(foo.systemKind, "app");

  const json j = software_entry_json(foo);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The JSON keys and their order are fixed; the raw uninstall command is not among them, and only
  // hasUninstaller tells whether one exists.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "publisher", "installLocation", "executableName",
                                            "estimatedBytes", "installedAtMs", "registryScope", "systemKind", "running",
                                            "lastUsed", "idleDays", "textAfterNul", "hasUninstaller"}));
  EXPECT_EQ(j["textAfterNul"], false);
  EXPECT_EQ(j["hasUninstaller"], true);
  // Radeon Settings registered no uninstall command.
  EXPECT_EQ(software_entry_json(*by_name(inv, "Radeon Settings", "machine"))["hasUninstaller"], false);
  // With no usage record the install date stands in as last use, with strength 0 and day
  // precision, and idleDays stays null.
  EXPECT_EQ(j["lastUsed"],
            (json{{"timestampMs", 1709164800000}, {"source", "installTime"}, {"strength", 0}, {"precision", "day"}}));
  EXPECT_TRUE(j["idleDays"].is_null());

  const SoftwareEntry& user = *by_name(inv, "Foo App", "user");
  EXPECT_EQ(user.executableName, "Foo.exe");
  EXPECT_EQ(user.installLocation, "C:\\Users\\demo\\AppData\\Local\\Foo");
  // The user-scope Foo App has no install date, so no last use can be derived for it.
  EXPECT_FALSE(user.installedAtMs);
  EXPECT_FALSE(user.lastUsed);
}

TEST_F(InventoryTest, KindsAndOddValues) {
  const SoftwareInventory inv = build();
  const auto kind = [&](const std::string& n) { return by_name(inv, n, "machine")->systemKind; };
  EXPECT_EQ(kind("Shell Helper"), "system");  // a system component even with a parent key
  EXPECT_EQ(kind("kb 12 Tool"), "app");
  EXPECT_EQ(kind("Microsoft Visual C++ 2015 Redistributable (x64)"), "runtime");
  EXPECT_EQ(kind("Tools for .NET"), "app");
  EXPECT_EQ(kind("Pixel Studio"), "app");        // "Lamda" holds the letters of AMD, not the word
  EXPECT_EQ(kind("Radeon Settings"), "driver");  // Advanced Micro Devices
  EXPECT_EQ(kind("Bar (x86)"), "driver");

  const SoftwareEntry& vc = *by_name(inv, "Microsoft Visual C++ 2015 Redistributable (x64)", "machine");
  EXPECT_FALSE(vc.estimatedBytes);  // stored as a string
  EXPECT_FALSE(vc.installedAtMs);   // 29 February of a common year
  const SoftwareEntry& net = *by_name(inv, "Tools for .NET", "machine");
  EXPECT_FALSE(net.estimatedBytes);  // 0
  EXPECT_FALSE(net.installedAtMs);   // seven digits
  const SoftwareEntry& kb = *by_name(inv, "kb 12 Tool", "machine");
  EXPECT_FALSE(kb.installLocation);  // C:\ is the drive root, no program's own folder
  EXPECT_FALSE(kb.installedAtMs);

  const SoftwareEntry& pixel = *by_name(inv, "Pixel Studio", "machine");
  EXPECT_EQ(pixel.installLocation, "D:\\Games");
  EXPECT_EQ(pixel.executableName, "a,b.exe");
  const SoftwareEntry& radeon = *by_name(inv, "Radeon Settings", "machine");
  EXPECT_FALSE(radeon.installLocation);
  EXPECT_FALSE(radeon.executableName);

  const SoftwareEntry& odd = *by_name(inv, "Odd\nLine", "machine");
  EXPECT_FALSE(odd.version);  // a DWORD is no text
  EXPECT_EQ(odd.publisher,
            "\xEF\xBF\xBD"
            "A");                             // the lone surrogate became U+FFFD
  EXPECT_EQ(odd.estimatedBytes, 2u * 1024u);  // big-endian DWORD
}

// Hostile names keep every byte but the ones Windows itself would not show: a text value
// ends at its NUL, and the entry notes that the record held more.
TEST(InventoryNames, TextEndsAtItsNulAndTheRecordNotesWhatFollowed) {
  test::TempMachine machine;
  machine.standard_user();
  // "Steam" U+202E "exe.evil"; "Foo" NUL "Hidden"; a publisher padded with NULs only; a
  // version with text after its NUL; a multi-string that goes on after its empty string.
  machine.write_reg("names.reg", R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Override]
"DisplayName"=hex(1):53,00,74,00,65,00,61,00,6d,00,2e,20,65,00,78,00,65,00,2e,00,65,00,76,00,69,00,6c,00,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Nul]
"DisplayName"=hex(1):46,00,6f,00,6f,00,00,00,48,00,69,00,64,00,64,00,65,00,6e,00,00,00
"Publisher"=hex(1):50,00,75,00,62,00,00,00,00,00,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Version]
"DisplayName"="Plain"
"DisplayVersion"=hex(1):31,00,2e,00,30,00,00,00,20,00,32,00,00,00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Multi]
"DisplayName"=hex(7):41,00,00,00,00,00,42,00,00,00,00,00

[HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Padded]
"DisplayName"=hex(1):51,00,51,00,00,00,00,00
)");
  machine.install();
  const SoftwareInventory inv = build_software_inventory("C:\\Windows", "C:\\nowhere\\usage.json", 1'800'000'000'000);
  std::vector<std::string> seen;
  for (const auto& e : inv.entries) seen.push_back(e.name + (e.textAfterNul ? " +more" : ""));
  // The padded name carries no mark, because only NULs follow its text.
  EXPECT_EQ(seen, (std::vector<std::string>{"A +more", "Foo +more", "Plain +more", "QQ", "Steam\u202Eexe.evil"}));

  const SoftwareEntry& foo = *by_name(inv, "Foo", "machine");
  EXPECT_EQ(foo.publisher, "Pub");  // NUL padding alone is no hidden text
  // The id is computed from the name as cut at its NUL, together with the key's subkey.
  EXPECT_EQ(foo.id, software_id("machine", "Nul", "Foo"));
  EXPECT_EQ(by_name(inv, "Plain", "machine")->version, "1.0");
  const json j = software_entry_json(foo);
  EXPECT_EQ(j["name"], "Foo");
  EXPECT_EQ(j["textAfterNul"], true);
  // The text after the NUL never reaches the JSON sent to the page.
  EXPECT_EQ(j.dump().find("Hidden"), std::string::npos);
  EXPECT_EQ(software_entry_json(*by_name(inv, "QQ", "user"))["textAfterNul"], false);
}

// Installing a second, empty machine after SetUp is what leaves build() nothing to read, so the
// list and all four counters are zero.
TEST_F(InventoryTest, NothingReadableIsAnEmptyInventory) {
  test::TempMachine empty;
  empty.install();
  const SoftwareInventory inv = build();
  EXPECT_TRUE(inv.entries.empty());
  EXPECT_EQ(inv.hiddenSystemCount + inv.userAssistRecords + inv.prefetchEntries + inv.observedEntries, 0u);
}

TEST(InventoryText, InstallLocations) {
  // Surrounding spaces, quotes and trailing separators are stripped. A bare drive root keeps only
  // "C:". Text with a %variable%, a relative name, an empty quoted string or a lone letter gives
  // no folder.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"C:\\", "C:"},
      {"  \"D:\\Games\\\"  ", "D:\\Games"},
      {"%ProgramFiles%\\Foo", std::nullopt},
      {"Foo", std::nullopt},
      {"\\\\server\\share\\app\\", "\\\\server\\share\\app"},
      {"E:/Apps/x//", "E:/Apps/x"},
      {"\"\"", std::nullopt},
      {"C", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_install_location(in), want) << in;
}

TEST(InventoryText, SystemFoldersAreNoInstallFolders) {
  const SystemFolders f = test::user_folders("demo");
  // Matching ignores case, accepts forward slashes, resolves "..", and treats a long-path spelling
  // as the folder it names. It compares whole path parts: "C:\Windows.old" and "C:\WindowsApps"
  // are not under "C:\Windows". Drive and share roots count as system folders, and so does any
  // profile's application data root.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\Windows", true},
      {"c:\\windows\\System32", true},
      {"C:\\Windows\\SysWOW64\\DriverStore\\x", true},
      {"C:\\Program Files\\..\\Windows\\System32", true},
      {"C:\\Program Files", true},
      {"C:\\PROGRAM FILES (X86)", true},
      {"C:\\ProgramData", true},
      {"C:\\Users", true},
      {"C:\\Users\\demo", true},
      {"C:\\Users\\Public", true},  // another profile folder
      {"C:", true},                 // what an InstallLocation of C:\ becomes
      {"D:\\", true},
      {"\\\\server\\share", true},
      {"C:\\Windows.old", false},
      {"C:\\WindowsApps", false},
      {"C:\\Program Files\\Foo", false},
      {"C:\\Program Files (x86)\\Foo\\bin", false},
      {"C:\\ProgramData\\Vendor", false},
      {"C:\\Users\\demo\\AppData\\Local\\Programs\\Tool", false},
      {"D:\\Games", false},
      // The application data roots hold every program's data, Common Files the parts
      // programs share.
      {"C:\\Users\\demo\\AppData\\Local", true},
      {"C:\\Users\\demo\\AppData\\LocalLow", true},
      {"c:/users/demo/appdata/roaming", true},
      {"C:\\Users\\demo\\AppData", true},
      {"C:\\Users\\other\\AppData\\Local", true},  // another account's
      {"C:\\Program Files\\Common Files", true},
      {"C:\\Program Files (x86)\\Common Files", true},
      {"C:\\Users\\demo\\AppData\\Local\\Contoso", false},
      {"C:\\Users\\other\\AppData\\Roaming\\Tool", false},
      {"C:\\Users\\demo\\Local", false},
      {"C:\\Program Files\\Common Files\\Vendor", false},
      // Long-path spellings are the folders they name.
      {"\\\\?\\C:\\Program Files", true},
      {"\\\\?\\c:\\windows\\System32", true},
      {"\\\\?\\C:\\Users\\demo\\AppData\\Local", true},
      {"\\\\?\\C:\\", true},
      {"\\\\?\\UNC\\server\\share", true},
      {"\\\\?\\unc\\server\\share\\", true},
      {"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\", true},
      {"\\\\?\\C:\\Program Files\\Foo", false},
      {"\\\\?\\UNC\\server\\share\\app", false},
  };
  for (const auto& [path, system] : cases) EXPECT_EQ(is_system_folder(f, path), system) << path;
}

// A UserAssist key with one value: `path` run `daysAgo` days ago.
std::string userassist_of(const std::string& path, int daysAgo) {
  // Adding the offset to the milliseconds times 10000 turns a Unix time in milliseconds into
  // 100-nanosecond Windows FILETIME ticks.
  constexpr uint64_t kEpochTicks = 116444736000000000ULL;
  const uint64_t ticks = kEpochTicks + static_cast<uint64_t>(test::days_ago_ms(daysAgo)) * 10000;
  std::string data(72, '\0');
  // The tick count is stored little-endian in bytes 60 to 67 of the 72-byte record; every other
  // byte is zero.
  for (size_t i = 0; i < 8; ++i) data[60 + i] = static_cast<char>((ticks >> (8 * i)) & 0xFF);
  std::string name;  // as a .reg file writes it
  // Backslashes are doubled for the .reg text, and the whole value name is ROT13-encoded, as
  // UserAssist stores it.
  for (char c : path) name += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\{GUID-1}\\Count]\n\"" +
         rot13(name) + "\"=hex:" + test::reg_hex(data) + "\n";
}

// A program registered in a system folder has no install folder: it is measured by its
// registry estimate, never as the size of the system folder.
TEST(InventorySystemFolders, AProgramRegisteredInASystemFolderHasNoInstallFolder) {
  // Several of these keys register a program inside a system folder, in different ways: the drive
  // root, Program Files (with and without a long-path prefix), the profile, the local data root,
  // Common Files, and an icon in System32. Real App and Other App are the only ones with folders
  // of their own.
  test::TempMachine machine;
  machine.standard_user();
  machine.write("C:\\Windows\\System32\\big.dll", std::string(4096, 'x'));
  machine.write("C:\\Program Files\\Real App\\app.exe", "x");
  machine.write_reg("apps.reg", R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Gfx]
"DisplayName"="Gfx Panel"
"DisplayIcon"="C:\\Windows\\System32\\gfxpanel.exe,0"
"EstimatedSize"=dword:00000010

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Root]
"DisplayName"="Root Tool"
"InstallLocation"="C:\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Files]
"DisplayName"="Files Tool"
"InstallLocation"="C:\\Program Files\\"

[HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Profile]
"DisplayName"="Profile Tool"
"InstallLocation"="C:\\Users\\demo"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Real]
"DisplayName"="Real App"
"DisplayIcon"="\"C:\\Program Files\\Real App\\app.exe\""

[HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\LocalRoot]
"DisplayName"="Local Tool"
"InstallLocation"="C:\\Users\\demo\\AppData\\Local"
"EstimatedSize"=dword:00000020

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Long]
"DisplayName"="Long Tool"
"InstallLocation"="\\\\?\\C:\\Program Files\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Shared]
"DisplayName"="Shared Parts"
"InstallLocation"="C:\\Program Files\\Common Files"

[HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Other]
"DisplayName"="Other App"
"DisplayIcon"="C:\\Users\\demo\\AppData\\Local\\Other\\other.exe"
)" + userassist_of("C:\\Users\\demo\\AppData\\Local\\Other\\other.exe", 5));
  // The local application data root holds another program's data.
  machine.write("C:\\Users\\demo\\AppData\\Local\\Other\\other.exe", std::string(3000, 'o'));
  machine.write("C:\\Users\\demo\\AppData\\Local\\Other\\cache.bin", std::string(5000, 'c'));
  machine.install();
  test::TestShell shell;
  shell.setup();
  const json apps = shell.invoke("scan_software", {{"force", true}}).value()["apps"];
  std::map<std::string, json> byName;
  for (const auto& a : apps) byName[a["name"].get<std::string>()] = a;
  // Each of these registrations resolves to a system folder, so the app reports no install folder
  // at all.
  for (const char* name : {"Gfx Panel", "Root Tool", "Files Tool", "Profile Tool", "Local Tool", "Long Tool", "Shared Parts"}) {
    EXPECT_TRUE(byName.at(name)["installLocation"].is_null()) << name;
  }
  // Registered in the local application data root, Local Tool is measured by its estimate,
  // never as the whole folder, and the other program's last use is not lent to it.
  const json local = shell.invoke("measure_software", {{"appId", byName.at("Local Tool")["id"]}}).value();
  // The EstimatedSize of 0x20 becomes 32 × 1024 bytes, with no path, because no folder was
  // measured.
  EXPECT_EQ(local["source"], "registry");
  EXPECT_TRUE(local["path"].is_null());
  EXPECT_EQ(local["bytes"], 32 * 1024);
  // Other App's UserAssist record names a file inside the local data root. It counts as Other
  // App's use only, five days ago, and is never lent to Local Tool, which is registered at that
  // root.
  EXPECT_TRUE(byName.at("Local Tool")["lastUsed"].is_null());
  EXPECT_EQ(byName.at("Other App")["lastUsed"]["source"], "userAssist");
  EXPECT_EQ(byName.at("Other App")["idleDays"], 5);
  const json other = shell.invoke("measure_software", {{"appId", byName.at("Other App")["id"]}}).value();
  EXPECT_EQ(other["path"], "C:\\Users\\demo\\AppData\\Local\\Other");
  EXPECT_EQ(other["bytes"], 8000);
  // The System32 icon still yields an executable name, though its folder is no install folder.
  EXPECT_EQ(byName.at("Gfx Panel")["executableName"], "gfxpanel.exe");
  EXPECT_EQ(byName.at("Real App")["installLocation"], "C:\\Program Files\\Real App");

  const json gfx = shell.invoke("measure_software", {{"appId", byName.at("Gfx Panel")["id"]}}).value();
  EXPECT_EQ(gfx["source"], "registry");
  EXPECT_TRUE(gfx["path"].is_null());
  // 0x10 in EstimatedSize gives 16 × 1024 bytes.
  EXPECT_EQ(gfx["bytes"], 16 * 1024);
  const json real = shell.invoke("measure_software", {{"appId", byName.at("Real App")["id"]}}).value();
  // Real App's folder holds only app.exe, with one byte in it, so measuring the folder gives 1.
  EXPECT_EQ(real["source"], "measured");
  EXPECT_EQ(real["bytes"], 1);
}

TEST(InventoryText, IconExecutables) {
  // A trailing icon index is cut only when it is a signed whole number; in "a,b.exe" the text
  // after the comma is no number, so the path stays whole.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\"C:\\Program Files\\Foo\\foo.exe\",0", "C:\\Program Files\\Foo\\foo.exe"},
      {" C:\\x\\App.EXE , -101 ", "C:\\x\\App.EXE"},
      {"C:\\x\\app.exe,+3", "C:\\x\\app.exe"},
      {"C:\\Foo\\a,b.exe", "C:\\Foo\\a,b.exe"},
      {"C:\\x\\app.exe,99999999999", std::nullopt},  // out of range: the text stays whole
      {"C:\\x\\app.ico", std::nullopt},
      {"app.exe", "app.exe"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(icon_executable_path(in), want) << in;
}

TEST(InventoryText, InstallDates) {
  // Dates count milliseconds from 1970-01-01. 2000 is a leap year, since it divides by 400, so 29
  // February is accepted. 1900 is not, since it divides by 100 but not by 400. The inputs that
  // give no date are an impossible month or day, full-width digits and a seven-digit text.
  EXPECT_EQ(parse_install_date("19700101"), 0);
  EXPECT_EQ(parse_install_date("20000229"), 951782400000);
  EXPECT_EQ(parse_install_date("19000229"), std::nullopt);
  EXPECT_EQ(parse_install_date("20241301"), std::nullopt);
  EXPECT_EQ(parse_install_date("20240431"), std::nullopt);
  EXPECT_EQ(parse_install_date("20240100"), std::nullopt);
  EXPECT_EQ(parse_install_date("２０２４０１０１"), std::nullopt);
  EXPECT_EQ(parse_install_date("2024010"), std::nullopt);
}

class InventoryCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.standard_user();
    machine.install();
    clock = std::make_shared<test::FakeClock>();
    // The fake clock is set to the same instant as the fixed time build() uses, expressed as
    // FILETIME ticks.
    clock->filetime = 116444736000000000ULL + 1'800'000'000'000ULL * 10000;
    over.edit().clock = clock;
    state = std::make_shared<AppState>();
    state->systemFolders = system_folders();
    state->dataDir = "C:\\Users\\demo\\AppData\\Roaming\\velundra";
  }
  void add_program(const std::string& key) {
    // Each call writes one more user-scope Uninstall key named after itself, so the count of
    // entries shows whether the cache was rebuilt.
    machine.write_reg(key + ".reg",
                      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Microsoft\\"
                      "Windows\\CurrentVersion\\Uninstall\\" +
                          key + "]\n\"DisplayName\"=\"" + key + "\"\n");
  }
  // Moves the fake clock forward; milliseconds times 10000 gives 100-nanosecond ticks.
  void advance_ms(uint64_t ms) { clock->filetime += ms * 10000; }
  // Returns the size of the cached list, or of a rebuilt one when force is set or the cache has
  // expired.
  size_t count(bool force) { return scan_software_cached(*state, force).entries.size(); }

  test::TempMachine machine;
  test::PlatformOverride over;
  std::shared_ptr<test::FakeClock> clock;
  std::shared_ptr<AppState> state;
};

// Worked example: the first build at t0 lists 1. At t0+59999 the cache still answers 1. At
// t0+60000 the list is rebuilt to 2, and its 60 seconds start again. A forced build at that same
// time gives 3 and restarts the window, so 59999 ms later "Four" is still not listed.
TEST_F(InventoryCacheTest, ReusedFor59999MsFromTheStartOfTheBuild) {
  add_program("One");
  EXPECT_EQ(count(false), 1u);
  add_program("Two");
  advance_ms(59999);
  EXPECT_EQ(count(false), 1u);
  advance_ms(1);
  EXPECT_EQ(count(false), 2u);
  add_program("Three");
  EXPECT_EQ(count(false), 2u);
  EXPECT_EQ(count(true), 3u);  // force rebuilds and stores
  add_program("Four");
  advance_ms(59999);
  EXPECT_EQ(count(false), 3u);
}

TEST_F(InventoryCacheTest, FindSoftwareByExactId) {
  add_program("One");
  const std::string id = scan_software_cached(*state, false).entries.at(0).id;
  auto found = find_software(*state, id);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->name, "One");
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ids are matched exactly: the upper-case spelling, an empty id and one with an extra digit each
  // give app_not_found.
  for (const std::string& bad : {upper, std::string(), id + "0"}) {
    auto missing = find_software(*state, bad);
    ASSERT_FALSE(missing.ok()) << bad;
    EXPECT_EQ(missing.error(), (AppError{"app_not_found", "这个软件已经不在清单里了，请重新扫描一次。"}));
  }
}

TEST(ScanSoftwareCommand, RepliesWithTheListAndItsCounts) {
  test::TempMachine machine;
  machine.standard_user();
  machine.write_reg("uninstall.reg", fixture("uninstall.reg"));
  machine.install();
  test::TestShell shell;
  shell.setup();
  auto answer = shell.invoke("scan_software", {{"force", false}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const json reply = answer.value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"apps", "hiddenSystemCount", "scannedAtMs", "elapsedMs", "usageSources",
                                            "uninstalled"}));
  EXPECT_EQ(reply["uninstalled"], json::array());  // nothing uninstalled since a first scan
  // The same 11 entries as the inventory test's list.
  EXPECT_EQ(reply["apps"].size(), 11u);
  EXPECT_EQ(reply["hiddenSystemCount"], 1);
  EXPECT_EQ(reply["usageSources"], (json{{"userAssistRecords", 0}, {"prefetchEntries", 0}, {"observedEntries", 0}}));
  EXPECT_EQ(answer.text.find("uninst.exe"), std::string::npos);    // the uninstall command is never sent
  // A call without "force" is refused rather than given a default.
  EXPECT_FALSE(shell.invoke("scan_software", json::object()).ok);  // force is required
}

}  // namespace
}  // namespace velundra
