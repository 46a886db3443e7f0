/*
 * Builds the SystemFolders snapshot from the shell's known folders, then the registry, then the
 * environment, then fixed fallbacks. It also answers where a path lies among the user's folders,
 * the OneDrive folders and other profiles. Every containment test compares winpath::path_key
 * forms: a path is in a folder when the keys are equal or key_strictly_inside holds. user_folders
 * runs last in system_folders because it needs the chosen profile. The rest are small helpers for
 * time, drive roots, UTF-16 text and the shell's execute call.
 */
#include "app/system_folders.hpp"

#include "app/host.hpp"
#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <array>

namespace velundra {

std::optional<std::string> expand_environment_refs(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const size_t close = text.find('%', i + 1);
    // A lone '%' or an empty name "%%" makes the whole text fail, so no literal percent sign
    // survives.
    if (close == std::string_view::npos || close == i + 1) return std::nullopt;
    const auto value = platform::env().get(std::string(text.substr(i + 1, close - i - 1)));
    // A variable set to an empty value counts as not set.
    if (!value || value->empty()) return std::nullopt;
    out += *value;
    i = close + 1;
  }
  return out;
}

namespace {

using Known = platform::Shell::KnownFolder;

// A recorded folder as a path the program may compare: valid text, absolute, on a drive or
// a share, normalised; none for anything else.
std::optional<std::string> usable_folder(const std::optional<std::string>& text) {
  if (!text || text->empty() || !is_valid_utf8(*text)) return std::nullopt;
  auto expanded = expand_environment_refs(*text);
  if (!expanded || !winpath::is_absolute(*expanded)) return std::nullopt;
  return winpath::normalize_path(*expanded);
}

std::optional<std::string> string_value(platform::Hive hive, const std::string& key, const std::string& name) {
  // Only the native 64-bit registry view is read; a missing key or value gives none.
  auto opened = platform::registry().open(hive, key, platform::RegView::Native64);
  if (!opened) return std::nullopt;
  auto value = opened->value(name);
  if (!value) return std::nullopt;
  return platform::reg_string(*value);
}

constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// One of the user's folders: the system's known folder; else the User Shell Folders value
// the shell itself keeps (the only record on the simulated machine); else the profile's
// subfolder of that name.
std::string user_folder(Known which, const char* valueName, const std::string& profile, const char* fallback) {
  // Each recorded candidate must pass usable_folder before it is taken.
  if (auto v = usable_folder(platform::shell().known_folder(which))) return *v;
  if (auto v = usable_folder(string_value(platform::Hive::CurrentUser, kUserShellFolders, valueName))) return *v;
  return winpath::normalize_path(winpath::join(profile, fallback));
}

void add_once(std::vector<std::string>& list, const std::optional<std::string>& folder) {
  if (!folder) return;
  // Folders are compared by path_key, so two spellings of one folder are added once and the first
  // spelling is kept.
  const std::string key = winpath::path_key(*folder);
  if (std::none_of(list.begin(), list.end(), [&](const std::string& f) { return winpath::path_key(f) == key; })) {
    list.push_back(*folder);
  }
}

// The account's OneDrive folders: the known folder, each account the sync client records
// (HKCU\Software\Microsoft\OneDrive\Accounts\Personal, Business1 …), and the variables
// the client sets for every process of the user.
std::vector<std::string> one_drive_folders() {
  std::vector<std::string> out;
  // The known folder goes in first, so its spelling wins over the registry's and the environment's
  // for the same folder.
  add_once(out, usable_folder(platform::shell().known_folder(Known::OneDrive)));
  const std::string accounts = "Software\\Microsoft\\OneDrive\\Accounts";
  if (auto key = platform::registry().open(platform::Hive::CurrentUser, accounts, platform::RegView::Native64)) {
    // Accounts whose UserFolder value is missing or unusable add nothing.
    for (const std::string& account : key->subkeys()) {
      add_once(out, usable_folder(string_value(platform::Hive::CurrentUser, accounts + "\\" + account, "UserFolder")));
    }
  }
  for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    add_once(out, usable_folder(platform::env().get(name)));
  }
  return out;
}

std::vector<std::string> other_profiles(const std::string& profile) {
  std::vector<std::string> out;
  const std::string list = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  auto key = platform::registry().open(platform::Hive::LocalMachine, list, platform::RegView::Native64);
  if (!key) return out;
  // The user's own profile is skipped by key comparison, and add_once drops profiles listed twice.
  const std::string own = winpath::path_key(profile);
  for (const std::string& sid : key->subkeys()) {
    auto path = usable_folder(string_value(platform::Hive::LocalMachine, list + "\\" + sid, "ProfileImagePath"));
    if (path && winpath::path_key(*path) != own) add_once(out, path);
  }
  return out;
}

UserFolders user_folders(const std::string& profile) {
  UserFolders u;
  u.documents = user_folder(Known::Documents, "Personal", profile, "Documents");
  u.desktop = user_folder(Known::Desktop, "Desktop", profile, "Desktop");
  u.pictures = user_folder(Known::Pictures, "My Pictures", profile, "Pictures");
  u.videos = user_folder(Known::Videos, "My Video", profile, "Videos");
  u.music = user_folder(Known::Music, "My Music", profile, "Music");
  u.downloads = user_folder(Known::Downloads, "{374DE290-123F-4565-9164-39C4925E467B}", profile, "Downloads");
  u.favorites = user_folder(Known::Favorites, "Favorites", profile, "Favorites");
  u.oneDrive = one_drive_folders();
  u.otherProfiles = other_profiles(profile);
  return u;
}

}  // namespace

std::optional<UserFolder> user_folder_of(const SystemFolders& folders, std::string_view path) {
  // A path with an empty key lies in no folder.
  const std::string key = winpath::path_key(path);
  if (key.empty()) return std::nullopt;
  const UserFolders& u = folders.user;
  std::optional<UserFolder> best;
  size_t bestDepth = 0;
  auto consider = [&](const std::string& folder, UserFolder which) {
    if (folder.empty()) return;
    const std::string folderKey = winpath::path_key(folder);
    if (key != folderKey && !winpath::key_strictly_inside(key, folderKey)) return;
    const size_t depth = winpath::component_count(folder);
    if (!best || depth > bestDepth) {
      best = which;
      bestDepth = depth;
    }
  };
  const std::array<std::pair<const std::string*, UserFolder>, 7> named = {{{&u.documents, UserFolder::Documents},
                                                                           {&u.desktop, UserFolder::Desktop},
                                                                           {&u.pictures, UserFolder::Pictures},
                                                                           {&u.videos, UserFolder::Videos},
                                                                           {&u.music, UserFolder::Music},
                                                                           {&u.downloads, UserFolder::Downloads},
                                                                           {&u.favorites, UserFolder::Favorites}}};
  for (const auto& [folder, which] : named) consider(*folder, which);
  // OneDrive folders come after the named ones, so a named folder that equals a OneDrive folder
  // keeps its own name.
  for (const std::string& folder : u.oneDrive) consider(folder, UserFolder::OneDrive);
  return best;
}

bool in_synced_folder(const SystemFolders& folders, std::string_view path) {
  const std::string key = winpath::path_key(path);
  // An empty key is never in a synced folder.
  return !key.empty() && std::any_of(folders.user.oneDrive.begin(), folders.user.oneDrive.end(), [&](const std::string& f) {
           const std::string folderKey = winpath::path_key(f);
           return key == folderKey || winpath::key_strictly_inside(key, folderKey);
         });
}

std::vector<std::string> user_folder_paths(const SystemFolders& folders) {
  const UserFolders& u = folders.user;
  std::vector<std::string> out;
  for (const std::string* f : {&u.documents, &u.desktop, &u.pictures, &u.videos, &u.music, &u.downloads, &u.favorites}) {
    // Empty named folders are skipped, and a folder that two names share, such as Desktop equal to
    // Documents, appears once.
    if (!f->empty()) add_once(out, *f);
  }
  for (const std::string& f : u.oneDrive) add_once(out, f);
  return out;
}

bool in_other_profile(const SystemFolders& folders, std::string_view path) {
  const std::string key = winpath::path_key(path);
  // Without an absolute profile nothing can be placed, so the answer is false.
  if (key.empty() || !winpath::is_absolute(folders.userProfile)) return false;
  const std::string own = winpath::path_key(folders.userProfile);
  // The user's own profile and everything in it never count as another's.
  if (key == own || winpath::key_strictly_inside(key, own)) return false;
  const std::string users = winpath::path_key(winpath::parent(winpath::normalize_path(folders.userProfile)));
  // Inside a folder of the Users folder (not the Users folder itself, nor a file in it).
  if (!users.empty() && winpath::key_strictly_inside(key, users) &&
      winpath::split(key).parts.size() > winpath::split(users).parts.size() + 1) {
    // C:\Users\b has one part more than C:\Users and fails the test above, while C:\Users\b\x
    // passes; the folder C:\Users\b itself answers true only if ProfileList names it below.
    return true;
  }
  // ProfileList also covers profiles outside the Users folder, such as ones on another drive.
  return std::any_of(folders.user.otherProfiles.begin(), folders.user.otherProfiles.end(), [&](const std::string& p) {
    const std::string profileKey = winpath::path_key(p);
    return key == profileKey || winpath::key_strictly_inside(key, profileKey);
  });
}

std::optional<std::string> other_profile_account(const SystemFolders& folders, std::string_view path) {
  const std::string key = winpath::path_key(path);
  if (key.empty() || !winpath::is_absolute(folders.userProfile)) return std::nullopt;
  const std::string own = winpath::path_key(folders.userProfile);
  if (key == own || winpath::key_strictly_inside(key, own)) return std::nullopt;
  // ProfileList is asked first, so its profiles are named by their folder's file name.
  for (const std::string& p : folders.user.otherProfiles) {
    const std::string profileKey = winpath::path_key(p);
    if (key == profileKey || winpath::key_strictly_inside(key, profileKey)) return winpath::file_name(p);
  }
  // A folder of the Users folder that holds the user's profile: the part of the path below it.
  const std::string users = winpath::parent(winpath::normalize_path(folders.userProfile));
  const std::string usersKey = winpath::path_key(users);
  if (usersKey.empty() || !winpath::key_strictly_inside(key, usersKey)) return std::nullopt;
  const auto parts = winpath::split(winpath::normalize_path(std::string(path))).parts;
  // at is the number of parts in the Users folder, so parts[at] is the next one: for
  // C:\Users\b\Pictures it is b, and C:\Users\b itself also gives b here.
  const size_t at = winpath::split(users).parts.size();
  // A path with no part past the Users folder names no account.
  if (parts.size() <= at) return std::nullopt;
  return parts[at];
}

SystemFolders system_folders() {
  auto& env = platform::env();
  auto& shell = platform::shell();
  SystemFolders f;
  // Returns the first variable of the list that env.get finds, else the fallback.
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
    // A known folder is taken only when it is valid UTF-8 and absolute; otherwise the environment
    // and then the fallback decide.
    if (auto v = shell.known_folder(which); v && is_valid_utf8(*v) && winpath::is_absolute(*v)) return *v;
    return first(names, fallback);
  };
  // The profile comes first because later fallbacks and user_folders are built from it.
  f.userProfile = known(Known::Profile, {"USERPROFILE"}, "C:\\Users\\Default");
  const auto drive = env.get("SystemDrive");
  // SystemDrive from the environment is a first guess that the Windows folder's drive replaces
  // below.
  f.systemDrive = drive && is_valid_utf8(*drive) ? *drive : "C:";
  if (auto windows = shell.known_folder(Known::Windows); windows && winpath::is_absolute(*windows)) {
    f.windowsDir = *windows;
    // Only a disk prefix replaces it: with the Windows folder at D:\Windows the system drive
    // becomes that path's drive prefix, and any other prefix leaves the earlier value.
    if (const winpath::Components c = winpath::split(*windows); c.prefixKind == winpath::PrefixKind::Disk) {
      f.systemDrive = c.prefix;
    }
  } else {
    // Without a usable known folder: SystemRoot, then windir, then the system drive's Windows
    // folder.
    f.windowsDir = first({"SystemRoot", "windir"}, f.systemDrive + "\\Windows");
  }
  f.localAppData = known(Known::LocalAppData, {"LOCALAPPDATA"}, winpath::join(f.userProfile, "AppData\\Local"));
  f.roamingAppData = known(Known::RoamingAppData, {"APPDATA"}, winpath::join(f.userProfile, "AppData\\Roaming"));
  f.programData = known(Known::ProgramData, {"ProgramData", "ALLUSERSPROFILE"}, f.systemDrive + "\\ProgramData");
  f.programFiles = known(Known::ProgramFiles, {"ProgramW6432", "ProgramFiles"}, f.systemDrive + "\\Program Files");
  f.programFilesX86 = known(Known::ProgramFilesX86, {"ProgramFiles(x86)"}, f.systemDrive + "\\Program Files (x86)");
  // TEMP alone decides tempDir, never a known folder; TMP falls back to whatever tempDir became.
  f.tempDir = first({"TEMP"}, winpath::join(f.localAppData, "Temp"));
  f.tmpDir = first({"TMP"}, f.tempDir);
  f.appDataDir = winpath::join(f.roamingAppData, kAppIdentifier);
  f.webViewDataDir = winpath::join(f.localAppData, kAppIdentifier);
  // The machine-wide folder stands where the system names ProgramData, never where the
  // environment says: an elevated copy may take its environment from the user's settings.
  f.machineDataDir = winpath::join(platform::shell().program_data().value_or("C:\\ProgramData"), kAppIdentifier);
  // installDir and executablePath stay empty when the path is unknown or not absolute.
  if (auto exe = platform::system().executable_path(); exe.ok() && winpath::is_absolute(*exe)) {
    f.installDir = winpath::parent(*exe);
    f.executablePath = *exe;
  }
  // Runs last, since the user's folders fall back to subfolders of userProfile.
  f.user = user_folders(f.userProfile);
  return f;
}

int64_t filetime_to_unix_ms(uint64_t ticks) {
  // kEpoch is the tick count at the Unix epoch; earlier ticks give 0.
  constexpr uint64_t kEpoch = 116444736000000000ULL;
  if (ticks < kEpoch) return 0;
  const uint64_t since = ticks - kEpoch;
  // Whole seconds and the sub-second rest are converted apart, dropping any partial millisecond:
  // 12,345,678 ticks past the epoch give 1,000 + 234 = 1,234 ms.
  return static_cast<int64_t>((since / 10000000ULL) * 1000ULL + (since % 10000000ULL) / 10000ULL);
}

int64_t now_ms() { return filetime_to_unix_ms(platform::clock().system_filetime()); }

std::string drive_root(const std::string& drive) {
  std::string t = trim(drive);
  while (!t.empty() && t.back() == '\\') t.pop_back();
  // Trailing backslashes are dropped first, so "D:\" and "D:" both end as "D:\"; a text already
  // ending in ':' only gains the backslash.
  if (!t.empty() && t.back() == ':') return t + "\\";
  return t + ":\\";
}

std::u16string to_wide(const std::string& text) {
  std::u16string out = utf8_to_utf16(text);
  // The terminating 0 unit is part of the string, so size() counts it.
  out.push_back(u'\0');
  return out;
}

bool shell_execute(const std::string& file, const std::optional<std::string>& parameters, bool elevated) {
  return shell_request(file, parameters, elevated) == ShellAnswer::Accepted;
}

ShellAnswer shell_request(const std::string& file, const std::optional<std::string>& parameters, bool elevated) {
  // An answer above 32 means accepted; kExecuteDeclined marks a declined elevation prompt, and any
  // other value is a refusal.
  const int64_t answer = platform::shell().execute(elevated ? "runas" : "open", file, parameters);
  if (answer > 32) return ShellAnswer::Accepted;
  return answer == platform::kExecuteDeclined ? ShellAnswer::Declined : ShellAnswer::Refused;
}

}  // namespace velundra
