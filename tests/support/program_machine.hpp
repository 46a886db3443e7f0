// A machine of realistic programs, for the tests of whose a folder or a file is: each
// program registered as its installer registers it, with its install files and the data it
// keeps in the profile, ProgramData and its documents; a few folders of no listed program
// beside them; an uninstall that does what an uninstaller does; and the machine's files,
// each with its contents, for comparing what a delete took, file by file.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/machine.hpp"

namespace velundra::test {

inline const std::string kFixLocal = "C:\\Users\\demo\\AppData\\Local";
inline const std::string kFixRoaming = "C:\\Users\\demo\\AppData\\Roaming";
inline const std::string kFixLocalLow = "C:\\Users\\demo\\AppData\\LocalLow";
inline const std::string kFixProgramData = "C:\\ProgramData";
inline const std::string kFixDocuments = "C:\\Users\\demo\\Documents";
inline const std::string kFixProgramFiles = "C:\\Program Files";
inline const std::string kFixProgramFilesX86 = "C:\\Program Files (x86)";

// Something Windows starts by itself for a program: a Run value of the user's, or a service.
struct FixtureStart {
  enum class Kind { Run, Service } kind = Kind::Run;
  std::string key;  // the Run value's name, or the service's key
  std::string displayName;  // a service's
  std::string command;      // the Run value's data, or the service's ImagePath
};

struct FixtureProgram {
  std::string key;  // its Uninstall subkey
  std::string name;
  std::string publisher;  // each of these: empty when not registered
  std::string installLocation;
  std::string displayIcon;
  std::string uninstallString;
  enum class Hive { Machine64, Machine32, User } hive = Hive::Machine64;
  std::vector<std::string> installFiles;  // removed by its uninstaller
  std::vector<std::string> dataFiles;     // what the program keeps, left behind by its uninstaller
  std::vector<FixtureStart> starts;       // removed by its uninstaller
  // The user's own work and records that the program keeps (saves, drafts, databases,
  // bookmarks, recordings, add-ons), left behind by its uninstaller like its data: a delete
  // the user did not tick item by item must never take one.
  std::vector<std::string> usersFiles;
};

// What the machine of a household, a studio or a shop holds beside its programs: what runs,
// the variables its tools set, the fonts it registered, another account's own install.
struct FixtureLife {
  std::vector<std::pair<std::string, std::string>> processes;  // name, image path
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::pair<std::string, std::string>> userFonts;  // HKCU Fonts value, file
  std::vector<std::string> otherAccountFiles;                  // in another account's profile
};

class ProgramMachine {
 public:
  // Writes the standard user, drive D, every program of standard_programs() (registry keys
  // and files) and the folders of no listed program onto `machine`, before its install().
  explicit ProgramMachine(TempMachine& machine);

  // 微信, 企业微信, 腾讯QQ, Tencent Video and QQ音乐 (with their data under the Tencent
  // folders and in Documents), 迅雷 and Thunder Network Player, NVIDIA's graphics and HD
  // audio drivers, ZoomIt by Sysinternals, WPS Office and WPS 图片, 搜狗输入法, two games
  // registered only by DisplayIcon (C:\Games\GameA and D:\Games\GameC, both with a
  // UnityPlayer.dll), a program named "Packages", and the others the list says.
  static std::vector<FixtureProgram> standard_programs();
  // Files of no listed program: web-address folders, another program's notes, the system's
  // Packages folders.
  static std::vector<std::string> unlisted_files();

  // The programs of six machines as their users have them: a family PC with three accounts
  // (games for the child, Steam on D:), a design studio (Adobe's apps sharing the Adobe
  // folders, 剪映, Blender, a font manager), a shop (a cashier program), an elderly user's PC
  // (bundled browsers, a karaoke program on D:), a game developer's (Android Studio, a
  // Minecraft launcher with its Java running) and a photographer's (a camera-raw codec, a
  // printer driver).
  static std::vector<FixtureProgram> household_programs();
  static FixtureLife household_life();
  // Adds the household programs and their life (processes, variables, fonts, the other
  // account's install), before the machine's install().
  void add_households();

  // Adds a program (its key and files), before or after the machine's install().
  void add(const FixtureProgram& program);
  // Adds a file of no listed program.
  void add_unlisted(const std::string& path, const std::string& bytes = "");
  // What an uninstaller does: the program's key and its install files go (and the folders
  // they leave empty), its data stays.
  void uninstall(const std::string& name);
  bool uninstalled(const std::string& name) const { return uninstalled_.contains(name); }

  const FixtureProgram& program(const std::string& name) const;
  const std::vector<FixtureProgram>& programs() const { return programs_; }
  // The program the file belongs to by the fixture's own lists (its install or data
  // files); empty for a file of no listed program.
  std::string owner_of_file(const std::string& path) const;

  // Every file on drives C and D, by Windows path, with its contents; the files of this
  // program's own data folder (Roaming\velundra) left out.
  std::map<std::string, std::string> files() const;
  // The files of `before` that are gone now.
  std::vector<std::string> gone_since(const std::map<std::string, std::string>& before) const;

  TempMachine& machine() { return m_; }

 private:
  void write_registry();
  void write_files(const FixtureProgram& p);

  TempMachine& m_;
  std::vector<FixtureProgram> programs_;
  std::set<std::string> uninstalled_;
};

}  // namespace velundra::test
