// Whose a folder or a file is: one map of every listed program (installed, or uninstalled
// and still remembered within its 30 days) with its install folders and the keywords its
// folders are known by. Every feature that judges whose a folder or file is asks this map;
// none keeps a guess of its own. Paths are compared by their keys, component by component,
// never as strings by prefix. It never reads or deletes a folder itself: it answers from
// what the inventory registered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/system_folders.hpp"

namespace velundra {

struct AppState;
struct SoftwareInventory;
struct UninstalledProgram;

// ---- Keywords ----

// The keywords of a text: its runs of letters and digits, lower-cased, of three bytes or
// more, not digits alone, and no word that says what kind of company, build, program or
// folder it is, nor a piece of a web address ("www", "com", "org", "http"): so a publisher
// written as a domain, "Sogou.com", gives its name, "sogou".
std::vector<std::string> keyword_tokens(std::string_view text);
void collect_name_keywords(std::string_view text, std::vector<std::string>& out);

// What a program's folders are recognised by. Each list is sorted, without duplicates.
struct ProgramKeywords {
  // Every keyword below, together.
  std::vector<std::string> words;
  // When the name yields no keyword (every word of "Cloud Music" is too common to be one):
  // the whole name, trimmed and lower-cased, which matches only a folder of exactly that name.
  std::optional<std::string> wholeName;
  // The keywords of the name alone, and of the publisher alone.
  std::vector<std::string> nameWords;
  std::vector<std::string> publisherWords;
  // The program's own folder and file names: the last name of each install folder and the
  // name of its executable, each as its keywords and as a whole ("wechat" for 微信 installed
  // in ...\Tencent\WeChat, "wps photo" for WPS 图片, "qq" for ...\Tencent\QQ). A program
  // with a Chinese name claims its English folders by them.
  std::vector<std::string> pathWords;
  // The words that name a folder as this program's own: those of its name, its whole name
  // and its folders' and files' names that its publisher does not have and, in a map, that
  // no other listed program has by any of its words ("kingsoft" is the maker's word of both
  // 金山毒霸 and WPS Office, never one's own, though one is installed in ...\kingsoft\kingsoft
  // antivirus). A whole folder name made only of such shared words is not one either
  // ("NVIDIA App" beside the NVIDIA driver). Every other word names a folder as a vendor's.
  std::vector<std::string> ownWords;
  bool empty() const { return words.empty() && !wholeName; }
};

// The keywords of the name and publisher alone.
ProgramKeywords program_keywords(const std::string& name, const std::optional<std::string>& publisher);
// With the names of the program's install folders and executables (file names, "WeChat.exe").
ProgramKeywords program_keywords(const std::string& name, const std::optional<std::string>& publisher,
                                 const std::vector<std::string>& installFolders,
                                 const std::vector<std::string>& executables);

// A folder name made ready for the keyword tests of many programs. It splits at
// everything but letters and digits, between digits and letters, between CJK and other
// characters, and where a lower-case letter is followed by an upper-case one; a keyword
// names the folder when it is one or more whole pieces of it ("sogou" names SogouPY and
// SogouInput, "office" office6, "wallet" DigitalWallet, "git" .git and GitHub, never
// "Legit Tax"), or the whole name; one made of CJK characters alone may also stand
// anywhere inside a run of them (a weaker naming).
class FolderName {
 public:
  explicit FolderName(std::string_view name);
  const std::string& whole() const { return whole_; }  // trimmed and lower-cased
  enum class Match { None, InsideCjk, Word };
  Match match(const std::string& keyword) const;
  Match match_any(const std::vector<std::string>& keywords) const;
  // Every text a keyword could be to name this folder as a word (the pieces and their
  // joins, the whole name) or inside a run of CJK characters (each part of such a run).
  std::vector<std::string> word_texts() const;
  std::vector<std::string> cjk_texts() const;

  struct Token {
    std::string lower;
    std::vector<size_t> starts;  // byte offsets where a word begins
    std::vector<size_t> ends;    // byte offsets where a word ends
    std::vector<std::string> cjkRuns;
  };

 private:
  std::string whole_;
  std::vector<Token> tokens_;
};

// How plainly a folder name names a program, weakest first: not at all; a keyword only
// inside a run of CJK characters; a vendor's word (its publisher's, or one another listed
// program shares); by a word of the program's own (ownWords).
enum class Naming { None, InsideCjk, Publisher, Own };
Naming naming(const FolderName& folder, const ProgramKeywords& keywords);
Naming naming(std::string_view folderName, const ProgramKeywords& keywords);
// The same for a folder at the top of a data root: a name made only of common words (its
// whole name, "Temp") names none there, whatever else the program registers.
Naming naming_at_top(const FolderName& folder, const ProgramKeywords& keywords);

bool name_has_keyword(std::string_view folderName, const std::vector<std::string>& keywords);
bool name_has_keyword(std::string_view folderName, const ProgramKeywords& keywords);

// ---- Install folders ----

// A place that is never one program's install folder: a drive root, the Windows folder and
// everything in it (System32, Installer), the Program Files and Common Files roots,
// ProgramData, the Users folder, a profile and its application data roots, anything inside
// "InstallShield Installation Information" or a "Package Cache", and the temporary folders
// and what lies in them.
bool is_shared_place(const SystemFolders& folders, std::string_view path);

// A command line split into the program it starts and its parameters, as CreateProcess
// reads it: a program in double quotes is what they hold (none when the quote is not
// closed); an unquoted one is the first blank-separated prefix, tried in order, that names
// an existing file ("C:\Program Files\a b\u.exe /S" tries "C:\Program.exe", then
// "C:\Program Files\a.exe", then "C:\Program Files\a b\u.exe"), ".exe" added to a prefix
// whose last name has no extension, as CreateProcess adds it. Where no prefix names a file,
// the program ends at the first ".exe" followed by a blank or the end, else at the first
// white space.
struct CommandLine {
  std::string program;
  std::string parameters;  // trimmed; empty when there are none
};
std::optional<CommandLine> split_command_line(std::string_view command);

// The program an UninstallString starts ("C:\x\unins000.exe" /SILENT -> C:\x\unins000.exe),
// split as split_command_line does; none when it names no executable by its path.
std::optional<std::string> uninstall_program_path(std::string_view uninstallString);

// The install folder an InstallLocation names, read as Windows reads the path; none when it
// is a shared place.
std::optional<std::string> install_location_folder(const SystemFolders& folders,
                                                   const std::optional<std::string>& installLocation);
// The files a program registers: DisplayIcon's executable and UninstallString's program, as
// Windows reads their paths; none in the Windows folder.
std::vector<std::string> registered_files(const SystemFolders& folders, const std::optional<std::string>& displayIcon,
                                          const std::optional<std::string>& uninstallString);

// A program's install folders: its InstallLocation; else the folder of DisplayIcon's
// executable; else that of UninstallString's program; none of them a shared place.
std::vector<std::string> install_folders(const SystemFolders& folders, const std::optional<std::string>& installLocation,
                                         const std::optional<std::string>& displayIcon,
                                         const std::optional<std::string>& uninstallString);

// ---- What Windows starts by itself ----

// A program file Windows starts by itself: a Run value's program (the user's and the
// machine's, both views) or a service's image, with the name it is registered by.
struct StartRegistration {
  std::string name;  // the Run value's name; the service's display name, else its key's
  std::string file;  // as Windows reads the path
  // Where Windows starts it from: the user's Run key, the machine's (for every user), or
  // the Services key, as a service or (Type 1 or 2) a kernel or file-system driver.
  enum class Kind { UserRun, MachineRun, Service, Driver } kind = Kind::UserRun;
  std::string key;  // the Run value's name; the service's key name ("STUDSRV")
  bool is_service() const { return kind == Kind::Service || kind == Kind::Driver; }
};
// The program file of a Run command or a service's image path: the quoted part, else the
// text up to ".exe" (or ".sys") at a blank or the end, its %NAME% references filled in, as
// Windows reads the path; none for a bare name, a relative path (a driver's
// "System32\drivers\x.sys"), or a file in the Windows folder.
std::optional<std::string> start_program_file(const SystemFolders& folders, std::string_view command);
// Every one of them the registry holds now.
std::vector<StartRegistration> read_start_registrations(const SystemFolders& folders);

// ---- The map ----

struct MappedProgram {
  std::string id;
  std::string name;
  std::optional<std::string> publisher;
  bool installed = true;  // false: uninstalled, remembered within its 30 days
  std::vector<std::string> installFolders;  // normalised, never a shared place
  std::vector<std::string> executables;     // file names ("WeChat.exe")
  ProgramKeywords keywords;
  // The files it registers: DisplayIcon's executable and the program of its UninstallString
  // (normalised, none in the Windows folder). A folder that holds one is this program's.
  std::vector<std::string> registeredFiles;
};

// Whose a folder is, and why.
struct Claim {
  const MappedProgram* program = nullptr;
  // InstallFolder: its install folder is, holds or lies in the folder; Registered: the
  // folder holds a file it registers; Named: the folder's name names it.
  enum class Why { InstallFolder, Registered, Named } why = Why::Named;
  Naming naming = Naming::None;  // for Named
};

class ProgramMap {
 public:
  ProgramMap() = default;
  // Keywords left empty in `programs` are made from their names, publishers, install
  // folders and executables.
  explicit ProgramMap(std::vector<MappedProgram> programs);
  // The same, with what Windows starts by itself: each registration is the program's that
  // its name names as its own (one program alone), else the one `whose` names for its file
  // (the install folder holding it first); a folder that holds it is that program's
  // (registered_within). One that names nobody claims nothing.
  ProgramMap(const SystemFolders& folders, std::vector<MappedProgram> programs,
             const std::vector<StartRegistration>& starts);

  const std::vector<MappedProgram>& programs() const { return programs_; }
  const MappedProgram* find(std::string_view id) const;

  // The program whose install folder is or holds `path` (the deepest such folder; of two
  // programs sharing it, the first listed); null when it lies in none.
  const MappedProgram* owner_of(std::string_view path) const;
  // Whether `path` lies in (or is) any listed program's install folder.
  bool in_install_folder(std::string_view path) const { return owner_of(path) != nullptr; }
  // The programs with an install folder that is `folder` or lies inside it.
  std::vector<const MappedProgram*> installed_within(std::string_view folder) const;
  bool holds_install_folder(std::string_view folder) const { return !installed_within(folder).empty(); }
  // The programs that register a file inside `folder` (their DisplayIcon's executable, their
  // uninstaller, or what Windows starts by itself for them).
  std::vector<const MappedProgram*> registered_within(std::string_view folder) const;
  // The program of a file that a command names by its file name alone (found through PATH):
  // the one listed program with an executable of that name; null when none or several have it.
  const MappedProgram* by_executable(std::string_view fileName) const;
  // Every install folder of every listed program (for the deletion guard, the duplicates'
  // program files).
  std::vector<std::string> all_install_folders() const;

  // The programs that a folder name names, with how plainly, in the map's order.
  struct Named {
    const MappedProgram* program = nullptr;
    Naming naming = Naming::None;
  };
  std::vector<Named> named_by(std::string_view folderName) const;
  std::vector<Named> named_by(const FolderName& folderName) const;
  // Whether a folder name names the program of the id (Naming::None when it is not listed).
  Naming naming_of(std::string_view folderName, std::string_view id) const;

  // The other programs' claims on a folder, `exceptId`'s left out: those whose install
  // folder is, holds or lies inside it, those that register a file inside it, then those
  // its own name names.
  std::vector<Claim> claims(std::string_view path, std::string_view exceptId = {}) const;

  // Whose a folder is, for the views that name it: the program whose install folder holds
  // it; else the first folder on its path, from the drive down (the account's profile, the
  // user's own folders and the shared places passed over), whose name names one listed program as its own (of several, the one it
  // names by a whole name), never by a name inside a browser's profile store ("User Data",
  // "Profiles"), whose folders are the browser's; else the maker whose folder it lies in
  // ("腾讯的软件"); else nobody.
  struct Whose {
    const MappedProgram* program = nullptr;
    std::string maker;  // "腾讯的软件"; empty when no maker's folder holds it
  };
  Whose whose(const SystemFolders& folders, std::string_view path) const;

  size_t size() const { return programs_.size(); }

 private:
  std::vector<MappedProgram> programs_;
  std::unordered_map<std::string, size_t> byId_;
  // Each install folder's key with its program, by key; and the keys sorted, so the
  // folders inside a folder are one range (each key followed by "\").
  std::unordered_map<std::string, std::vector<size_t>> byInstallKey_;
  std::vector<std::pair<std::string, size_t>> sortedInstallKeys_;
  // Each keyword (and whole name) with the programs it belongs to.
  std::unordered_map<std::string, std::vector<size_t>> byWord_;
  std::vector<std::pair<std::string, size_t>> sortedRegisteredKeys_;
};

// The map of an inventory and the programs remembered uninstalled (those the inventory
// lists again are left out).
ProgramMap build_program_map(const SystemFolders& folders, const SoftwareInventory& inventory,
                             const std::vector<UninstalledProgram>& remembered,
                             const std::vector<StartRegistration>& starts = {});

// The map of the state's current inventory (taken, or reused within its 60 seconds), of
// the remembered programs and of what Windows starts by itself as the registry has it:
// made on demand, by any feature, before or after a software scan, and kept in the state
// until the inventory is taken again or a remembered program is forgotten.
std::shared_ptr<const ProgramMap> program_map(AppState& state);
// Drops the kept map, so the next program_map() makes it again.
void forget_program_map(AppState& state);

}  // namespace velundra
