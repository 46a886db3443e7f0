// What uses a file or a folder now, whatever its name says: a running process's image, an
// environment variable or a PATH entry, a font registered for the account or the machine,
// what Windows starts by itself (Run values and services), the program a file association
// opens files with, and the files another listed program registers (its uninstaller, its
// icon's executable). A snapshot is read once, then asked of as many paths as needed; it
// never changes anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/system_folders.hpp"

namespace velundra {

class ProgramMap;

struct FolderUse {
  enum class Kind { Process, Environment, Font, Start, Service, Association, Registered };
  Kind kind = Kind::Process;
  std::string name;  // "javaw.exe", "ANDROID_HOME", the font's, the start's, the file type's, the program's
  std::string path;  // the file (or, for a variable, the folder) in use, normalised
  // Why it is in use, in words: "正在运行的 javaw.exe 就在这个文件夹里".
  std::string reason;
};

class FolderUses {
 public:
  FolderUses() = default;
  // What uses files and folders now, read from the running processes, the environment and
  // the registry; with `map`, also the files its installed programs register, but those of
  // the program `exceptId`.
  static FolderUses read_now(const SystemFolders& folders, const ProgramMap* map = nullptr,
                             std::string_view exceptId = {});

  // Adds one use: of a file, or of a folder a variable names (`folder`), which holds what
  // lies in it unless it is a shared place (`shared`).
  void add(FolderUse use, bool folder = false, bool shared = false);

  // The uses of `path`, a file or a folder: each used file that is it or lies in it, each
  // folder a variable names that is it, lies in it, or holds it (a folder a variable names
  // holds the files of the tool it names, unless it is a shared place such as the profile
  // or Program Files). In the order read; empty when nothing uses it.
  std::vector<FolderUse> uses_of(std::string_view path) const;
  bool in_use(std::string_view path) const { return !uses_of(path).empty(); }

  // The reason for a list of uses: the first one's, and how many more there are.
  static std::string reason(const std::vector<FolderUse>& uses);

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string key;  // the path's key
    FolderUse use;
    bool folder = false;
    bool shared = false;  // a folder a variable names that is a shared place
  };
  std::vector<Entry> entries_;
};

}  // namespace velundra
