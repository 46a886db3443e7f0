// The eight Windows system folders and the program's own, the clock in Unix milliseconds and the shell's
// "execute" call: the small platform helpers the whole back end shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velundra {

// The user's own folders as the system records them (the known-folder API on Windows, the
// registry's User Shell Folders on the simulated machine, with their %NAME% references
// filled in), wherever the user or a sync client moved them (OneDrive, another drive); the
// profile's own subfolder of that name where nothing is recorded. Normalised.
struct UserFolders {
  std::string documents;
  std::string desktop;
  std::string pictures;
  std::string videos;
  std::string music;
  std::string downloads;
  std::string favorites;
  // Every OneDrive folder of the account, personal and business, each once.
  std::vector<std::string> oneDrive;
  // The profiles of the machine's other accounts that the registry's ProfileList names.
  std::vector<std::string> otherProfiles;
};

struct SystemFolders {
  std::string systemDrive;
  std::string windowsDir;
  std::string userProfile;
  std::string localAppData;
  std::string roamingAppData;
  std::string programData;
  std::string programFiles;
  std::string programFilesX86;
  // The temporary folders that TEMP and TMP name (the local application data's Temp when
  // they are not set).
  std::string tempDir;
  std::string tmpDir;
  // The program's own folders, which no delete may touch: its per-user data folder (the
  // roaming application data folder, then the application identifier), the web view's
  // data folder (the local one, then the identifier), its machine-wide folder that only
  // administrators may write (ProgramData, then the identifier) and the folder of its
  // executable (empty when that is not known), and the executable itself.
  std::string appDataDir;
  std::string webViewDataDir;
  std::string machineDataDir;
  std::string installDir;
  std::string executablePath;
  UserFolders user;
};

enum class UserFolder { Documents, Desktop, Pictures, Videos, Music, Downloads, Favorites, OneDrive };
// The user's own folder that `path` is or lies in: the deepest one, so a Documents folder
// moved into OneDrive answers Documents for what lies in it; none outside them all.
std::optional<UserFolder> user_folder_of(const SystemFolders& folders, std::string_view path);
// Whether `path` is or lies in one of the account's OneDrive folders, which the sync client
// keeps in the cloud and on the user's other devices.
bool in_synced_folder(const SystemFolders& folders, std::string_view path);
// Every one of the user's own folders (the OneDrive ones included), each once.
std::vector<std::string> user_folder_paths(const SystemFolders& folders);
// Whether `path` lies inside another account's profile: a folder of the Users folder that
// holds the user's profile, or a profile the registry's ProfileList names, other than the
// user's own (Public and Default included).
bool in_other_profile(const SystemFolders& folders, std::string_view path);
// The other account whose profile `path` is or lies in, by its profile folder's name
// ("baba" for C:\Users\baba\Pictures); none for the user's own and for what lies in no
// other profile.
std::optional<std::string> other_profile_account(const SystemFolders& folders, std::string_view path);

// A text with its %NAME% references filled in from the environment, as Windows expands a
// REG_EXPAND_SZ value; none when a reference is unclosed or names a variable that is not set.
std::optional<std::string> expand_environment_refs(std::string_view text);

// The system's known folders where it names them (Windows, the program folders,
// ProgramData, the profile, the local and roaming application data: never the
// environment, which an elevated copy may take from the user's own settings), else the
// environment; TEMP and TMP from the environment, as Windows defines them; the install
// folder from the executable's path. Every folder but the install folder has a fallback,
// so this never fails.
SystemFolders system_folders();

// FILETIME ticks (100 ns since 1601-01-01 UTC) as Unix milliseconds: 0 before 1970,
// truncated, never rounded up.
int64_t filetime_to_unix_ms(uint64_t ticks);
// The current system time in Unix milliseconds.
int64_t now_ms();

// "C" -> "C:\", "c:" -> "c:\", " E:\\ " -> "E:\".
std::string drive_root(const std::string& drive);

// UTF-16 form followed by one 0 unit.
std::u16string to_wide(const std::string& text);

// Asks the shell to open `file` ("open", or "runas" when elevated); true when accepted.
bool shell_execute(const std::string& file, const std::optional<std::string>& parameters, bool elevated);
// The same, telling a declined elevation prompt from any other refusal.
enum class ShellAnswer { Accepted, Declined, Refused };
ShellAnswer shell_request(const std::string& file, const std::optional<std::string>& parameters, bool elevated);

}  // namespace velundra
