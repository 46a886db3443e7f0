#include "win32/support/scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/platform.hpp"

namespace velundra::test {
namespace {

// Removes a tree with the platform's own no-follow delete, links as links.
void remove_tree(const std::string& path) {
  auto& fs = platform::fs();
  auto info = fs.stat(path, false);
  if (!info.ok()) return;
  if (info->is_dir() && !info->is_name_surrogate()) {
    if (auto dir = fs.open_dir(path); dir.ok()) {
      platform::DirEntry e;
      std::vector<std::string> names;
      while ((*dir)->next(e) == platform::DirReader::Next::Entry) names.push_back(e.name);
      dir->reset();
      for (const auto& n : names) remove_tree(winpath::join(path, n));
    }
    (void)fs.remove_empty_dir(path);
  } else if (!fs.delete_file(path).ok()) {
    // A host link that Wine opens as its target: only its name goes, through the API
    // that removes a name.
    if (!RemoveDirectoryW(to_wide(path).c_str())) DeleteFileW(to_wide(path).c_str());
  }
}

}  // namespace

std::wstring to_wide(const std::string& utf8) {
  const std::u16string u = utf8_to_utf16(utf8);
  return L"\\\\?\\" + std::wstring(u.begin(), u.end());
}

bool exists(const std::string& path) { return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

Scratch::Scratch() {
  static std::atomic<int> counter{0};
  root_ = "C:\\velundra-tests\\t" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  const auto made = platform::fs().create_dirs(root_);
  if (!made.ok()) throw std::runtime_error("cannot make " + root_ + ": " + made.error().text());
}

Scratch::~Scratch() { remove_tree(root_); }

void Scratch::mkdir(const std::string& rel) {
  const auto made = platform::fs().create_dirs(path(rel));
  if (!made.ok()) throw std::runtime_error("cannot make " + path(rel) + ": " + made.error().text());
}

void Scratch::write(const std::string& rel, const std::string& bytes) {
  const std::string full = path(rel);
  const std::string folder = winpath::parent(full);
  if (!folder.empty()) (void)platform::fs().create_dirs(folder);
  HANDLE h = CreateFileW(to_wide(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + full);
  DWORD wrote = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  CloseHandle(h);
}

bool Scratch::exists(const std::string& rel) const { return test::exists(path(rel)); }

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string link_fixtures() {
  wchar_t value[512];
  const DWORD n = GetEnvironmentVariableW(L"VELUNDRA_LINK_FIXTURES", value, 512);
  if (n == 0 || n >= 512) return {};
  return utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(value), n));
}

}  // namespace velundra::test
