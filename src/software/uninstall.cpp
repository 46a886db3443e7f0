#include "software/uninstall.hpp"

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"
#include "software/owners.hpp"

namespace velundra {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "{8-4-4-4-12}" in hexadecimal digits.
bool is_braced_guid(std::string_view s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

std::string ascii_upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool is_existing_file(const std::string& path) {
  auto info = platform::fs().stat(path, true);
  return info.ok() && !info->is_dir();
}

// Whether `file` lies inside `folder`, by their names as Windows reads the two paths.
bool lies_inside(const std::string& file, const std::optional<std::string>& folder) {
  if (!folder || folder->empty()) return false;
  return winpath::key_strictly_inside(winpath::path_key(winpath::as_windows_reads(file)),
                                      winpath::path_key(winpath::as_windows_reads(*folder)));
}

// A folder only an administrator may change: what an elevated start may run from.
bool in_admin_only_folder(const std::string& file, const SystemFolders& folders) {
  for (const std::string* folder : {&folders.programFiles, &folders.programFilesX86, &folders.windowsDir}) {
    if (lies_inside(file, *folder)) return true;
  }
  return false;
}

AppError invalid_command() { return app_error("invalid_uninstaller", "卸载命令无法解析。"); }

}  // namespace

AppResult<UninstallLaunch> plan_uninstall(const SoftwareEntry& entry, const SystemFolders& folders) {
  const std::string command = entry.uninstallString ? trim(*entry.uninstallString) : std::string();
  if (command.empty()) {
    return err("no_uninstaller", "这个软件没有向 Windows 注册卸载程序，Velundra不会直接删它的文件夹。");
  }
  UninstallLaunch launch;
  if (contains(to_lower(command), "msiexec")) {
    // Only a well-formed product code reaches the elevated Windows Installer, so that the
    // registry text cannot add switches of its own.
    const size_t open = command.find('{');
    const size_t close = open == std::string::npos ? std::string::npos : command.find('}', open);
    if (close == std::string::npos || !is_braced_guid(std::string_view(command).substr(open, close - open + 1))) {
      return err("invalid_uninstaller", "MSI 卸载信息里找不到产品编号。");
    }
    const std::string productCode = ascii_upper(command.substr(open, close - open + 1));
    const std::string system = winpath::join(folders.windowsDir, "System32\\msiexec.exe");
    launch.program = is_existing_file(system) ? system : "msiexec.exe";
    launch.parameters = "/x " + productCode + " /qb";
    launch.kind = "msi";
    // A user's own key is no reason to remove a product as administrator.
    launch.elevated = entry.registryScope == "machine";
    return launch;
  }

  const std::optional<CommandLine> split = split_command_line(command);
  if (!split) return fail(invalid_command());
  launch.program = split->program;
  launch.parameters = split->parameters;

  // Inside the program's own install folder (never a shared place) or the Windows folder.
  const bool known = lies_inside(launch.program, install_location_folder(folders, entry.installLocation)) ||
                     lies_inside(launch.program, folders.windowsDir);
  if (!known && !is_existing_file(launch.program)) {
    return err("uninstaller_missing",
               "注册的卸载程序已经不存在了，可能是软件被手工删除过。建议先在\"设置 → 应用\"里修复或重装后再卸载。");
  }
  // A user's own key may name any file: only a machine-wide key's uninstaller that lies
  // where only an administrator may put it is started as administrator.
  launch.elevated = entry.registryScope == "machine" && in_admin_only_folder(launch.program, folders);
  launch.kind = "uninstaller";
  return launch;
}

AppResult<json> launch_uninstaller(const SoftwareEntry& entry, const SystemFolders& folders) {
  if (entry.running) return err("app_running", "这个软件正在运行，请先退出它再卸载。");
  VL_TRY(UninstallLaunch launch, plan_uninstall(entry, folders));
  const std::optional<std::string> parameters =
      launch.parameters.empty() ? std::nullopt : std::optional<std::string>(launch.parameters);
  switch (shell_request(launch.program, parameters, launch.elevated)) {
    case ShellAnswer::Accepted:
      break;
    case ShellAnswer::Declined:
      return err("launch_failed", "你取消了管理员授权，卸载程序没有启动。");
    case ShellAnswer::Refused:
      return err("launch_failed", "无法启动卸载程序，可能被安全软件拦截，或需要更高权限。");
  }
  json reply = json::object();
  reply["started"] = true;
  reply["kind"] = launch.kind;
  return reply;
}

}  // namespace velundra
