#include "app/system_folders.hpp"

#include "app/host.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra {

SystemFolders system_folders() {
  auto& env = platform::env();
  auto& shell = platform::shell();
  using Known = platform::Shell::KnownFolder;
  SystemFolders f;
  auto first = [&](std::initializer_list<const char*> names, const std::string& fallback) {
    for (const char* n : names) {
      if (auto v = env.get(n)) return *v;
    }
    return fallback;
  };
  // Where the system names a folder (its known folder), that is the folder, in every copy:
  // an elevated copy may take its environment from HKCU\Environment, which the user
  // writes. The environment stands in only where the system names none (the simulated
  // machine).
  auto known = [&](Known which, std::initializer_list<const char*> names, const std::string& fallback) {
    if (auto v = shell.known_folder(which); v && is_valid_utf8(*v) && winpath::is_absolute(*v)) return *v;
    return first(names, fallback);
  };
  f.userProfile = known(Known::Profile, {"USERPROFILE"}, "C:\\Users\\Default");
  const auto drive = env.get("SystemDrive");
  f.systemDrive = drive && is_valid_utf8(*drive) ? *drive : "C:";
  if (auto windows = shell.known_folder(Known::Windows); windows && winpath::is_absolute(*windows)) {
    f.windowsDir = *windows;
    if (const winpath::Components c = winpath::split(*windows); c.prefixKind == winpath::PrefixKind::Disk) {
      f.systemDrive = c.prefix;
    }
  } else {
    f.windowsDir = first({"SystemRoot", "windir"}, f.systemDrive + "\\Windows");
  }
  f.localAppData = known(Known::LocalAppData, {"LOCALAPPDATA"}, winpath::join(f.userProfile, "AppData\\Local"));
  f.roamingAppData = known(Known::RoamingAppData, {"APPDATA"}, winpath::join(f.userProfile, "AppData\\Roaming"));
  f.programData = known(Known::ProgramData, {"ProgramData", "ALLUSERSPROFILE"}, f.systemDrive + "\\ProgramData");
  f.programFiles = known(Known::ProgramFiles, {"ProgramW6432", "ProgramFiles"}, f.systemDrive + "\\Program Files");
  f.programFilesX86 = known(Known::ProgramFilesX86, {"ProgramFiles(x86)"}, f.systemDrive + "\\Program Files (x86)");
  f.tempDir = first({"TEMP"}, winpath::join(f.localAppData, "Temp"));
  f.tmpDir = first({"TMP"}, f.tempDir);
  f.appDataDir = winpath::join(f.roamingAppData, kAppIdentifier);
  f.webViewDataDir = winpath::join(f.localAppData, kAppIdentifier);
  // The machine-wide folder stands where the system names ProgramData, never where the
  // environment says: an elevated copy may take its environment from the user's settings.
  f.machineDataDir = winpath::join(platform::shell().program_data().value_or("C:\\ProgramData"), kAppIdentifier);
  if (auto exe = platform::system().executable_path(); exe.ok() && winpath::is_absolute(*exe)) {
    f.installDir = winpath::parent(*exe);
    f.executablePath = *exe;
  }
  return f;
}

int64_t filetime_to_unix_ms(uint64_t ticks) {
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  if (ticks < kEpoch) return 0;
  const uint64_t since = ticks - kEpoch;
  return static_cast<int64_t>((since / 10000000ULL) * 1000ULL + (since % 10000000ULL) / 10000ULL);
}

int64_t now_ms() { return filetime_to_unix_ms(platform::clock().system_filetime()); }

std::string drive_root(const std::string& drive) {
  std::string t = trim(drive);
  while (!t.empty() && t.back() == '\\') t.pop_back();
  if (!t.empty() && t.back() == ':') return t + "\\";
  return t + ":\\";
}

std::u16string to_wide(const std::string& text) {
  std::u16string out = utf8_to_utf16(text);
  out.push_back(u'\0');
  return out;
}

bool shell_execute(const std::string& file, const std::optional<std::string>& parameters, bool elevated) {
  return shell_request(file, parameters, elevated) == ShellAnswer::Accepted;
}

ShellAnswer shell_request(const std::string& file, const std::optional<std::string>& parameters, bool elevated) {
  const int64_t answer = platform::shell().execute(elevated ? "runas" : "open", file, parameters);
  if (answer > 32) return ShellAnswer::Accepted;
  return answer == platform::kExecuteDeclined ? ShellAnswer::Declined : ShellAnswer::Refused;
}

}  // namespace velundra
