#include "software/folder_uses.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "software/owners.hpp"

namespace velundra {
namespace {

using platform::Hive;
using platform::RegView;

// A path text as a path to compare: quotes taken off, %NAME% references filled in,
// absolute, normalised; none for anything else.
std::optional<std::string> usable_path(std::string_view text) {
  std::string t = trim(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = trim(t.substr(1, t.size() - 2));
  if (t.empty() || !is_valid_utf8(t)) return std::nullopt;
  const auto expanded = expand_environment_refs(t);
  if (!expanded) return std::nullopt;
  const std::string read = winpath::as_windows_reads(*expanded);
  if (!winpath::is_absolute(read)) return std::nullopt;
  return winpath::normalize_path(read);
}

// Variable names are the same in any case; shown as Windows lists them, in capitals.
std::string upper_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The pieces of a list of folders ("C:\a;C:\b"), empty ones left out.
std::vector<std::string> list_pieces(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t end = std::min(value.find(';', start), value.size());
    if (end > start) out.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The variables that name a tool's folder for every program that uses it, beside those the
// account and the machine set in the registry.
constexpr std::array<const char*, 16> kToolVariables = {
    "PATH",         "JAVA_HOME",    "JRE_HOME",   "ANDROID_HOME",  "ANDROID_SDK_ROOT", "ANDROID_NDK_HOME",
    "GRADLE_HOME",  "GRADLE_USER_HOME", "MAVEN_HOME", "M2_HOME",   "PYTHONHOME",       "PYTHONPATH",
    "GOPATH",       "GOROOT",       "NVM_HOME",   "CLASSPATH"};

constexpr const char* kUserEnvironment = "Environment";
constexpr const char* kMachineEnvironment = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const char* kFonts = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

void read_processes(FolderUses& uses) {
  for (const platform::RunningProcess& p : platform::system().running_processes()) {
    if (!p.imagePath) continue;
    const auto image = usable_path(*p.imagePath);
    if (!image) continue;
    const std::string name = p.name.empty() ? winpath::file_name(*image) : p.name;
    uses.add({FolderUse::Kind::Process, name, *image, "正在运行的 " + name + " 就在这个文件夹里"});
  }
}

// Each variable the process sees and the registry sets for the account or the machine,
// each folder of a list of folders on its own. The registry's values are read too: a
// variable set since this process started (an SDK just installed) still names its folder.
void read_environment(const SystemFolders& folders, FolderUses& uses) {
  std::vector<std::pair<std::string, std::string>> values;
  std::set<std::string> names;
  for (const char* n : kToolVariables) names.insert(n);
  auto& registry = platform::registry();
  const std::pair<Hive, const char*> keys[] = {{Hive::CurrentUser, kUserEnvironment},
                                               {Hive::LocalMachine, kMachineEnvironment}};
  for (const auto& [hive, path] : keys) {
    auto key = registry.open(hive, path, RegView::Native64);
    if (!key) continue;
    for (const platform::RegValue& v : key->values()) {
      if (v.name.empty()) continue;
      names.insert(upper_name(v.name));
      if (auto text = platform::reg_string(v)) values.emplace_back(upper_name(v.name), std::move(*text));
    }
  }
  for (const std::string& name : names) {
    if (auto value = platform::env().get(name)) values.emplace_back(name, std::move(*value));
  }
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& [name, value] : values) {
    for (const std::string& piece : list_pieces(value)) {
      const auto folder = usable_path(piece);
      if (!folder || !seen.insert({name, winpath::path_key(*folder)}).second) continue;
      uses.add({FolderUse::Kind::Environment, name, *folder, "环境变量 " + name + " 指向这里"}, true,
               is_shared_place(folders, *folder));
    }
  }
}

// The fonts registered for the account and for the machine: a value's data is a file name
// (in the Windows Fonts folder) or a path.
void read_fonts(const SystemFolders& folders, FolderUses& uses) {
  auto& registry = platform::registry();
  const std::pair<Hive, RegView> keys[] = {{Hive::CurrentUser, RegView::Native64},
                                           {Hive::LocalMachine, RegView::Native64}};
  for (const auto& [hive, view] : keys) {
    auto key = registry.open(hive, kFonts, view);
    if (!key) continue;
    for (const platform::RegValue& v : key->values()) {
      const auto text = platform::reg_string(v);
      if (!text || trim(*text).empty()) continue;
      const std::string data = trim(*text);
      const bool bare = data.find('\\') == std::string::npos && data.find('/') == std::string::npos;
      const auto file = usable_path(bare ? winpath::join(winpath::join(folders.windowsDir, "Fonts"), data) : data);
      if (!file) continue;
      const std::string name = v.name.empty() ? winpath::file_name(*file) : v.name;
      uses.add({FolderUse::Kind::Font, name, *file, "里面的字体 " + name + " 已经装进系统，别的软件都在用"});
    }
  }
}

void read_starts(const SystemFolders& folders, FolderUses& uses) {
  for (const StartRegistration& s : read_start_registrations(folders)) {
    if (s.is_service()) {
      uses.add({FolderUse::Kind::Service, s.name, s.file, "系统服务 " + s.name + " 的程序就在这个文件夹里"});
    } else {
      uses.add({FolderUse::Kind::Start, s.name, s.file, "开机自动启动的 " + s.name + " 就在这个文件夹里"});
    }
  }
}

// The programs file types open with: each class's shell\open\command, the account's and the
// machine's.
void read_associations(const SystemFolders& folders, FolderUses& uses) {
  auto& registry = platform::registry();
  const std::pair<Hive, const char*> roots[] = {{Hive::CurrentUser, "Software\\Classes"},
                                                {Hive::LocalMachine, "SOFTWARE\\Classes"}};
  for (const auto& [hive, root] : roots) {
    auto classes = registry.open(hive, root, RegView::Native64);
    if (!classes) continue;
    for (const std::string& progid : classes->subkeys()) {
      auto command = registry.open(hive, std::string(root) + "\\" + progid + "\\shell\\open\\command", RegView::Native64);
      if (!command) continue;
      const auto v = command->value("");
      const auto text = v ? platform::reg_string(*v) : std::nullopt;
      if (!text) continue;
      // The program is named before its arguments ("%1", "%L"), which are no variables.
      const auto program = uninstall_program_path(*text);
      const auto file = program ? usable_path(*program) : std::nullopt;
      if (!file || winpath::is_strictly_inside(*file, folders.windowsDir)) continue;
      uses.add({FolderUse::Kind::Association, progid, *file,
                "打开 " + progid + " 文件用的程序就在这个文件夹里"});
    }
  }
}

void read_registered(const ProgramMap& map, std::string_view exceptId, FolderUses& uses) {
  for (const MappedProgram& p : map.programs()) {
    if (!p.installed || p.id == exceptId) continue;
    for (const std::string& file : p.registeredFiles) {
      uses.add({FolderUse::Kind::Registered, p.name, file, "还装着的 " + p.name + " 登记的程序文件就在这个文件夹里"});
    }
  }
}

}  // namespace

FolderUses FolderUses::read_now(const SystemFolders& folders, const ProgramMap* map, std::string_view exceptId) {
  FolderUses uses;
  read_processes(uses);
  read_environment(folders, uses);
  read_fonts(folders, uses);
  read_starts(folders, uses);
  read_associations(folders, uses);
  if (map) read_registered(*map, exceptId, uses);
  return uses;
}

void FolderUses::add(FolderUse use, bool folder, bool shared) {
  std::string key = winpath::path_key(use.path);
  entries_.push_back({std::move(key), std::move(use), folder, folder && shared});
}

std::vector<FolderUse> FolderUses::uses_of(std::string_view path) const {
  std::vector<FolderUse> out;
  const std::string key = winpath::path_key(path);
  for (const Entry& e : entries_) {
    const bool at = e.key == key || winpath::key_strictly_inside(e.key, key);
    const bool holds = e.folder && !e.shared && winpath::key_strictly_inside(key, e.key);
    if (at || holds) out.push_back(e.use);
  }
  return out;
}

std::string FolderUses::reason(const std::vector<FolderUse>& uses) {
  if (uses.empty()) return {};
  std::string out = uses.front().reason;
  if (uses.size() > 1) out += "（还有 " + std::to_string(uses.size() - 1) + " 处也在用它）";
  return out;
}

}  // namespace velundra
