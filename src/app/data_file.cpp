#include "app/data_file.hpp"

#include "base/winpath.hpp"

namespace velundra {

std::string data_file_temp_path(const std::string& target, uint32_t pid) {
  const std::string name = winpath::file_name(target);
  const std::string folder = winpath::parent(target);
  std::string stem = name;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) stem = name.substr(0, dot);
  return winpath::join(folder, stem + "." + std::to_string(pid) + ".tmp");
}

platform::OsResult<void> write_data_file_bytes(const std::string& target, const std::string& bytes) {
  auto& fs = platform::fs();
  if (auto made = fs.create_dirs(winpath::parent(target)); !made.ok()) return made;
  const std::string temp = data_file_temp_path(target, platform::system().process_id());
  if (auto w = fs.write_file(temp, bytes, /*flush=*/true); !w.ok()) return w;
  return fs.rename_replace(temp, target);
}

platform::OsResult<void> write_json_data_file(const std::string& target, const json& content) {
  return write_data_file_bytes(target, to_pretty(content));
}

}  // namespace velundra
