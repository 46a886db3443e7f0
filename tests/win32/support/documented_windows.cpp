#include "win32/support/documented_windows.hpp"

#include <cstring>
#include <stdexcept>

#include "win32/support/scratch.hpp"

namespace velundra::test {
namespace {

using platform::win32::Calls;

constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kCloudTag = 0x9000601A;  // IO_REPARSE_TAG_CLOUD_6
constexpr DWORD kWritesAttributes = FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// NtCreateFile's FILE_OPEN_REPARSE_POINT: the entry itself, not what it leads to.
constexpr DWORD kOpenReparsePointOption = 0x00200000;

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

bool ends_with(const std::wstring& text, const std::wstring& pattern) {
  // "{*}" in the pattern stands for one braced GUID.
  const size_t star = pattern.find(L"{*}");
  if (star == std::wstring::npos) {
    return text.size() >= pattern.size() && upper(text.substr(text.size() - pattern.size())) == upper(pattern);
  }
  const std::wstring head = pattern.substr(0, star);
  const size_t at = upper(text).rfind(upper(head));
  if (at == std::wstring::npos) return false;
  const std::wstring rest = text.substr(at + head.size());
  return rest.size() == 38 && rest.front() == L'{' && rest.back() == L'}';
}

}  // namespace

std::optional<DocumentedWindows::Id> DocumentedWindows::id_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bh;
  if (!GetFileInformationByHandle(h, &bh)) return std::nullopt;
  return Id{bh.dwVolumeSerialNumber, (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
}

std::optional<DocumentedWindows::Id> DocumentedWindows::id_of_path(const wchar_t* path) {
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = id_of(h);
  CloseHandle(h);
  return id;
}

DocumentedWindows::DocumentedWindows() {
  const Calls real = platform::win32::system_calls();
  Calls c = real;
  c.createFile = [this, real](const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    const auto id = id_of_path(path);
    {
      std::lock_guard lock(mu_);
      if (id && pending_.count(*id)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      if (id && denyWrite_.count(*id) && (access & kWritesAttributes)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
    }
    return real.createFile(path, access, share, disposition, flags);
  };
  c.openRelative = [this, real](HANDLE root, const std::wstring& name, DWORD access, DWORD share, DWORD options,
                                 HANDLE* out) -> DWORD {
    std::optional<Id> id;
    HANDLE probe = nullptr;
    if (real.openRelative(root, name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          kOpenReparsePointOption, &probe) == 0) {
      id = id_of(probe);
      CloseHandle(probe);
    }
    {
      std::lock_guard lock(mu_);
      if (id && (pending_.count(*id) || (denyWrite_.count(*id) && (access & kWritesAttributes)))) {
        *out = nullptr;
        return ERROR_ACCESS_DENIED;
      }
    }
    return real.openRelative(root, name, access, share, options, out);
  };
  c.getFileAttributes = [this, real](const wchar_t* path) {
    const DWORD attributes = real.getFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
    const auto id = id_of_path(path);
    std::lock_guard lock(mu_);
    if (id && pending_.count(*id)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_FILE_ATTRIBUTES;
    }
    if (id && reparseTags_.count(*id)) return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes;
  };
  c.reopenFile = [this, real](HANDLE h, DWORD access, DWORD share, DWORD flags) {
    const auto id = id_of(h);
    {
      std::lock_guard lock(mu_);
      if (id && denyWrite_.count(*id) && (access & kWritesAttributes)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
    }
    return real.reopenFile(h, access, share, flags);
  };
  c.setInformation = [this, real](HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, void* in, DWORD size) {
    const BOOL ok = real.setInformation(h, cls, in, size);
    if (ok && (cls == FileDispositionInfo || cls == kDispositionInfoEx)) {
      const bool marked = cls == FileDispositionInfo ? static_cast<FILE_DISPOSITION_INFO*>(in)->DeleteFile != 0
                                                     : (*static_cast<DWORD*>(in) & 0x1) != 0;
      if (const auto id = id_of(h)) {
        std::lock_guard lock(mu_);
        if (marked) {
          pending_.insert(*id);
        } else {
          pending_.erase(*id);
        }
      }
    }
    return ok;
  };
  c.getInformation = [this, real](HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, void* out, DWORD size) {
    if (!real.getInformation(h, cls, out, size)) return FALSE;
    const auto id = id_of(h);
    std::lock_guard lock(mu_);
    if (!id) return TRUE;
    if (auto t = reparseTags_.find(*id); cls == FileAttributeTagInfo && t != reparseTags_.end()) {
      auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(out);
      tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      tag->ReparseTag = t->second;
    }
    if (cls == FileIdInfo) {
      auto* info = static_cast<FILE_ID_INFO*>(out);
      if (auto shared = sharedIndex_.find(*id); shared != sharedIndex_.end()) {
        const uint64_t low = 0x0000123400005678ull, high = 0x100 + static_cast<uint64_t>(shared->second);
        std::memcpy(info->FileId.Identifier, &low, 8);
        std::memcpy(info->FileId.Identifier + 8, &high, 8);
      }
    }
    return TRUE;
  };
  c.getByHandle = [this, real](HANDLE h, BY_HANDLE_FILE_INFORMATION* out) {
    if (!real.getByHandle(h, out)) return FALSE;
    const auto id = id_of(h);
    std::lock_guard lock(mu_);
    if (id && sharedIndex_.count(*id)) {
      out->nFileIndexHigh = 0x00001234;
      out->nFileIndexLow = 0x00005678;
    }
    return TRUE;
  };
  c.parseShellItem = [this, real](const wchar_t* path, IShellItem** item) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      parsed_.emplace_back(path);
      hook = onParse_;
    }
    if (hook) hook();
    if (std::wstring_view(path).rfind(L"\\\\?\\", 0) == 0) {
      *item = nullptr;
      return E_INVALIDARG;
    }
    return real.parseShellItem(path, item);
  };
  c.driveType = [this, real](const wchar_t* root) {
    std::lock_guard lock(mu_);
    if (auto t = driveTypes_.find(upper(root)); t != driveTypes_.end()) return t->second;
    return real.driveType(root);
  };
  c.queryDosDevice = [this, real](const wchar_t* device, wchar_t* target, DWORD size) -> DWORD {
    std::lock_guard lock(mu_);
    if (auto d = dosDevices_.find(upper(device)); d != dosDevices_.end()) {
      if (d->second.size() + 2 > size) return 0;
      std::memcpy(target, d->second.c_str(), (d->second.size() + 1) * sizeof(wchar_t));
      target[d->second.size() + 1] = 0;
      return static_cast<DWORD>(d->second.size() + 2);
    }
    return real.queryDosDevice(device, target, size);
  };
  c.queryRecycleBin = [this, real](const wchar_t* root, SHQUERYRBINFO* info) {
    std::lock_guard lock(mu_);
    if (auto f = binFails_.find(upper(root)); f != binFails_.end()) return f->second;
    if (auto n = binItems_.find(upper(root)); n != binItems_.end()) {
      info->i64NumItems = n->second;
      info->i64Size = n->second * 1024;
      return S_OK;
    }
    return real.queryRecycleBin(root, info);
  };
  c.emptyRecycleBin = [this](const wchar_t* root, DWORD) {
    std::lock_guard lock(mu_);
    ++emptyCalls_;
    auto n = binItems_.find(upper(root));
    if (n == binItems_.end() || n->second == 0) return E_UNEXPECTED;
    // A bin that holds something and will not empty: a file of it in use.
    return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
  };
  c.registryDword = [this, real](HKEY hive, const wchar_t* key, const wchar_t* value) -> std::optional<DWORD> {
    std::lock_guard lock(mu_);
    for (const RegRule& r : registry_) {
      if (r.hive == hive && ends_with(key, r.keyEnd) && upper(value) == upper(r.value)) return r.data;
    }
    return real.registryDword(hive, key, value);
  };
  c.processUser = [this, real]() -> std::optional<std::wstring> {
    std::lock_guard lock(mu_);
    return usersSet_ ? ownUser_ : real.processUser();
  };
  c.desktopUser = [this, real]() -> std::optional<std::wstring> {
    std::lock_guard lock(mu_);
    return usersSet_ ? desktopUser_ : real.desktopUser();
  };
  platform::win32::install_calls(std::move(c));
}

DocumentedWindows::~DocumentedWindows() { platform::win32::install_calls(std::nullopt); }

void DocumentedWindows::deny_write_attributes(const std::string& path) {
  const auto id = id_of_path(to_wide(path).c_str());
  if (!id) throw std::runtime_error("no such file: " + path);
  std::lock_guard lock(mu_);
  denyWrite_.insert(*id);
}

void DocumentedWindows::reparse_point(const std::string& folder, DWORD tag) {
  const auto id = id_of_path(to_wide(folder).c_str());
  if (!id) throw std::runtime_error("no such folder: " + folder);
  std::lock_guard lock(mu_);
  reparseTags_[*id] = tag;
}

void DocumentedWindows::cloud_placeholder(const std::string& folder) { reparse_point(folder, kCloudTag); }

void DocumentedWindows::junction(const std::string& folder) { reparse_point(folder, IO_REPARSE_TAG_MOUNT_POINT); }

void DocumentedWindows::share_file_index(const std::vector<std::string>& paths) {
  int n = 0;
  for (const auto& p : paths) {
    const auto id = id_of_path(to_wide(p).c_str());
    if (!id) throw std::runtime_error("no such file: " + p);
    std::lock_guard lock(mu_);
    sharedIndex_[*id] = ++n;
  }
}

void DocumentedWindows::drive_type(const std::string& root, UINT type) {
  std::lock_guard lock(mu_);
  driveTypes_[upper(std::wstring(root.begin(), root.end()))] = type;
}

void DocumentedWindows::dos_device(const std::string& drive, const std::wstring& target) {
  std::lock_guard lock(mu_);
  dosDevices_[upper(std::wstring(drive.begin(), drive.end()))] = target;
}

void DocumentedWindows::bin_fails(const std::string& root, HRESULT hr) {
  std::lock_guard lock(mu_);
  binFails_[upper(std::wstring(root.begin(), root.end()))] = hr;
}

void DocumentedWindows::bin_items(const std::string& root, LONGLONG items) {
  std::lock_guard lock(mu_);
  binItems_[upper(std::wstring(root.begin(), root.end()))] = items;
}

void DocumentedWindows::registry_dword(HKEY hive, const std::wstring& keyEnd, const std::wstring& value, DWORD data) {
  std::lock_guard lock(mu_);
  registry_.push_back({hive, keyEnd, value, data});
}

std::vector<std::wstring> DocumentedWindows::parsed() const {
  std::lock_guard lock(mu_);
  return parsed_;
}

void DocumentedWindows::on_parse(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onParse_ = std::move(hook);
}

int DocumentedWindows::empty_calls() const {
  std::lock_guard lock(mu_);
  return emptyCalls_;
}

void DocumentedWindows::users(const std::wstring& own, const std::optional<std::wstring>& desktop) {
  std::lock_guard lock(mu_);
  usersSet_ = true;
  ownUser_ = own;
  desktopUser_ = desktop;
}

}  // namespace velundra::test
