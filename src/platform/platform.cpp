#include "platform/platform.hpp"

#include <mutex>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/read_to_end.hpp"

namespace velundra::platform {
namespace {

struct Slot {
  std::mutex mu;
  std::optional<Platform> platform;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

Platform& current() {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  if (!s.platform) s.platform = make_default_platform();
  return *s.platform;
}

void install(Platform p) {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  s.platform = std::move(p);
}

OsResult<std::string> read_to_end(FileReader& reader, uint64_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = reader.read(buf, sizeof buf);
    if (!n.ok()) return fail(std::move(n).error());
    if (*n == 0) return out;
    out.append(buf, *n);
    // A file that grew since it was measured is as long as it now reads.
    if (out.size() > limit) return fail(os_error(winerr::kFileTooLarge));
  }
}

OsResult<std::string> FileSystem::read_file(const std::string& path) {
  auto reader = open_read(path);
  if (!reader.ok()) return fail(std::move(reader).error());
  return read_to_end(**reader, UINT64_MAX);
}

OsResult<std::string> FileSystem::read_plain_file(const std::string& path, uint64_t limit) {
  VL_TRY(FileInfo info, stat(path, false));
  if (info.is_dir() || info.is_reparse()) return fail(os_error(winerr::kCantAccessFile));
  if (info.size > limit) return fail(os_error(winerr::kFileTooLarge));
  auto reader = open_read(path);
  if (!reader.ok()) return fail(std::move(reader).error());
  return read_to_end(**reader, limit);
}

OsResult<PlainFile> FileSystem::open_plain_read(const std::string& path) {
  VL_TRY(FileIdentity found, identify_no_follow(path));
  if (found.info.is_dir() || found.info.is_reparse()) return fail(os_error(winerr::kCantAccessFile));
  VL_TRY(std::unique_ptr<FileReader> reader, open_read(path));
  return PlainFile{std::move(reader), found};
}

OsResult<FileId> FileSystem::write_new_file(const std::string& path, const std::string& bytes, bool flush) {
  if (auto there = stat(path, false); there.ok()) return fail(os_error(winerr::kFileExists));
  if (auto w = write_file(path, bytes, flush); !w.ok()) return fail(std::move(w).error());
  return file_id(path);
}

OsResult<void> FileSystem::make_admin_only_dir(const std::string& path) {
  (void)path;
  return fail(os_error(winerr::kNotSupported));
}

OsResult<bool> FileSystem::is_admin_only(const std::string& path) {
  (void)path;
  return false;
}

OsResult<bool> FileSystem::owned_by_other_account(const std::string& path) {
  (void)path;
  return false;
}

OsResult<bool> FileSystem::writable_by_every_account(const std::string& path) {
  (void)path;
  return false;
}

OsResult<FileSystem::AdminOnlyRead> FileSystem::read_admin_only_file(const std::string& path, uint64_t limit) {
  VL_TRY(std::string bytes, read_plain_file(path, limit));
  return AdminOnlyRead{std::move(bytes), false, false};
}

OsResult<FileIdentity> FileSystem::identify_no_follow(const std::string& path) {
  const winpath::Components whole = winpath::split(path);
  winpath::Components walked = whole;
  walked.parts.clear();
  FileInfo info;
  for (const std::string& part : whole.parts) {
    walked.parts.push_back(part);
    VL_TRY(info, stat(winpath::assemble(walked), false));
    if (info.is_name_surrogate()) return fail(os_error(winerr::kCantAccessFile));
  }
  if (whole.parts.empty()) {
    VL_TRY(info, stat(path, false));
  }
  VL_TRY(FileId id, file_id(path));
  return FileIdentity{info, id};
}

namespace {

// An open folder that is only its path: every operation goes through the file system's
// own calls, which refuse a link in any component on their own.
class PathFolder : public OpenFolder {
 public:
  PathFolder(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  OsResult<std::unique_ptr<DirReader>> list() override { return fs_.open_dir(path_); }
  OsResult<std::unique_ptr<OpenFolder>> open_child(const std::string& name) override {
    return open_real_folder(fs_, child(name));
  }
  OsResult<void> delete_child_file(const std::string& name, const DirEntry* listed, const StillTaken*) override {
    if (listed) {
      // By path, the file can only be compared before the delete, not through its handle,
      // and nothing tells a late entry from a change: any difference keeps it.
      VL_TRY(FileIdentity now, fs_.identify_no_follow(child(name)));
      if (!still_the_listed_file(*listed, now.info, now.id, nullptr)) return fail(os_error(winerr::kFileInvalid));
    }
    return fs_.delete_file(child(name));
  }
  OsResult<uint64_t> size_on_disk_of(const std::string& name) override { return fs_.size_on_disk(child(name)); }
  OsResult<void> remove_child_dir(const std::string& name) override { return fs_.remove_empty_dir(child(name)); }

  static OsResult<std::unique_ptr<OpenFolder>> open_real_folder(FileSystem& fs, const std::string& path) {
    VL_TRY(FileIdentity found, fs.identify_no_follow(path));
    if (found.info.is_reparse()) return fail(os_error(winerr::kCantAccessFile));
    if (!found.info.is_dir()) return fail(os_error(winerr::kDirectory));
    return std::unique_ptr<OpenFolder>(new PathFolder(fs, path));
  }

 private:
  std::string child(const std::string& name) const {
    std::string out = path_;
    if (out.empty() || !winpath::is_separator(out.back())) out += '\\';
    out += name;
    return out;
  }

  FileSystem& fs_;
  std::string path_;
};

}  // namespace

OsResult<std::unique_ptr<OpenFolder>> FileSystem::open_folder(const std::string& path, FolderUse) {
  return PathFolder::open_real_folder(*this, path);
}

bool still_the_listed_file(const DirEntry& listed, const FileInfo& now, const FileId& id,
                           const OpenFolder::StillTaken* stillTaken) {
  // The 64-bit index alone where the listing gave no more of the id.
  if (listed.fileIndex != 0 &&
      (id.index != listed.fileIndex || (listed.fileIndexHigh != 0 && id.indexHigh != listed.fileIndexHigh))) {
    return false;
  }
  if (now.lastWriteTime == listed.info.lastWriteTime && now.size == listed.info.size) return true;
  if (!stillTaken || !*stillTaken) return false;
  DirEntry current = listed;
  current.info = now;
  return (*stillTaken)(current);
}

OsError os_error(uint32_t code) {
  OsError e;
  e.code = code;
  switch (code) {
    case winerr::kFileNotFound:
      e.kind = ErrorKind::NotFound;
      e.message = "系统找不到指定的文件。";
      break;
    case winerr::kPathNotFound:
      e.kind = ErrorKind::NotFound;
      e.message = "系统找不到指定的路径。";
      break;
    case winerr::kAccessDenied:
      e.kind = ErrorKind::PermissionDenied;
      e.message = "拒绝访问。";
      break;
    case winerr::kSharingViolation:
      e.kind = ErrorKind::Other;
      e.message = "另一个程序正在使用此文件，进程无法访问。";
      break;
    case winerr::kNotSupported:
      e.message = "不支持该请求。";
      break;
    case winerr::kFileExists:
      e.kind = ErrorKind::AlreadyExists;
      e.message = "文件存在。";
      break;
    case winerr::kInvalidParameter:
      e.message = "参数错误。";
      break;
    case winerr::kDiskFull:
      e.message = "磁盘空间不足。";
      break;
    case winerr::kFileTooLarge:
      e.message = "文件大小超出允许的限制，无法保存。";
      break;
    case winerr::kInvalidName:
      e.kind = ErrorKind::Other;
      e.message = "文件名、目录名或卷标语法不正确。";
      break;
    case winerr::kDirNotEmpty:
      e.kind = ErrorKind::DirectoryNotEmpty;
      e.message = "目录不是空的。";
      break;
    case winerr::kAlreadyExists:
      e.kind = ErrorKind::AlreadyExists;
      e.message = "当文件已存在时，无法创建该文件。";
      break;
    case winerr::kDirectory:
      e.message = "目录名称无效。";
      break;
    case winerr::kWaitTimeout:
      e.message = "等待的操作过时。";
      break;
    case winerr::kOperationAborted:
      e.message = "由于线程退出或应用程序请求，已中止 I/O 操作。";
      break;
    case winerr::kCantAccessFile:
      e.message = "系统无法访问此文件。";
      break;
    case winerr::kFileInvalid:
      e.message = "卷的文件已被外部更改，因此打开的文件不再有效。";
      break;
    case winerr::kInvalidOwner:
      e.message = "不能将此安全 ID 指定为此对象的所有者。";
      break;
    case 1336:  // ERROR_INVALID_ACL
      e.message = "访问控制列表(ACL)结构无效。";
      break;
    case 1338:  // ERROR_INVALID_SECURITY_DESCR
      e.message = "安全描述符结构无效。";
      break;
    default:
      e.code = winerr::kIoDevice;
      e.message = "由于 I/O 设备错误，无法运行此项请求。";
      break;
  }
  return e;
}

namespace {

// The strings of a registry text value as Windows' own readers take them: a REG_SZ or
// REG_EXPAND_SZ ends at its first NUL, a REG_MULTI_SZ at its first empty string. The raw
// data may go on after that end; `heldMore` tells whether anything but NULs does.
struct RegStrings {
  std::vector<std::u16string> parts;
  bool heldMore = false;
};

RegStrings decode_reg_strings(const std::string& data, bool multi) {
  const auto unit_at = [&](size_t at) {
    return static_cast<char16_t>(static_cast<unsigned char>(data[at]) | (static_cast<unsigned char>(data[at + 1]) << 8));
  };
  RegStrings out;
  std::u16string cur;
  size_t i = 0;
  bool ended = false;
  for (; !ended && i + 1 < data.size(); i += 2) {
    const char16_t u = unit_at(i);
    if (u != 0) {
      cur += u;
    } else if (multi && !cur.empty()) {
      out.parts.push_back(std::move(cur));
      cur.clear();
    } else {
      ended = true;
    }
  }
  if (!multi || !cur.empty()) out.parts.push_back(std::move(cur));
  for (; i + 1 < data.size(); i += 2) {
    if (unit_at(i) != 0) {
      out.heldMore = true;
      break;
    }
  }
  return out;
}

}  // namespace

std::optional<RegText> reg_text(const RegValue& v) {
  const bool multi = v.type == reg::kMultiSz;
  if (v.type != reg::kSz && v.type != reg::kExpandSz && !multi) return std::nullopt;
  RegStrings strings = decode_reg_strings(v.data, multi);
  RegText out;
  out.heldMore = strings.heldMore;
  for (size_t k = 0; k < strings.parts.size(); ++k) {
    if (k > 0) out.text += '\n';
    out.text += utf16_to_utf8(strings.parts[k]);
  }
  return out;
}

std::optional<std::string> reg_string(const RegValue& v) {
  if (v.type == reg::kMultiSz) return std::nullopt;
  auto t = reg_text(v);
  if (!t) return std::nullopt;
  return std::move(t->text);
}

std::optional<uint64_t> reg_number(const RegValue& v) {
  const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(v.data[i])); };
  if (v.type == reg::kDword && v.data.size() >= 4) {
    return byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
  }
  if (v.type == reg::kDwordBigEndian && v.data.size() >= 4) {
    return byte(3) | (byte(2) << 8) | (byte(1) << 16) | (byte(0) << 24);
  }
  if (v.type == reg::kQword && v.data.size() >= 8) {
    uint64_t n = 0;
    for (size_t i = 0; i < 8; ++i) n |= byte(i) << (8 * i);
    return n;
  }
  return std::nullopt;
}

std::vector<std::string> reg_multi_string(const RegValue& v) {
  std::vector<std::string> out;
  if (v.type != reg::kMultiSz) return out;
  for (const auto& part : decode_reg_strings(v.data, true).parts) out.push_back(utf16_to_utf8(part));
  return out;
}

}  // namespace velundra::platform
