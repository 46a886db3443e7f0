// The folder that only administrators may change: owned by the Administrators group, full
// control for Administrators and SYSTEM, reading and listing for Users, nothing inherited
// from the folder above (%ProgramData% lets every user create a folder there and gives its
// creator full control). It is made in one step with that protection; one that is there
// already is never taken over, as whoever made it first may keep a handle opened with the
// rights it had then (WRITE_DAC, FILE_ADD_FILE), which no later change of its owner or list
// takes away. Owner and list are read through a handle of the object itself, opened
// without following a reparse point, so a link put at its name is never what is judged.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <optional>

#include "base/winpath.hpp"
#include "platform/win32/calls.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

// O: owner Administrators; D:P a protected list (nothing inherited): SYSTEM and
// Administrators all access, inherited by the files and folders made inside; Users only
// what takes no part in sharing checks, on the folder itself and the folders inside
// (kUsersMayOpen), never a file: no user can open the records or their lock, which a
// reader sharing no delete access (the records' replace) or a holder of the lock
// (LockFileEx takes a read handle) would block, and no handle a user may hold of the
// folder can refuse by its share mode an open of the folder (the records' read, a rename's
// open of its target folder), since only an open with data or delete access is checked
// against the share modes of the others ("Creating and Opening Files").
constexpr const wchar_t* kAdminOnly = kAdminOnlyFolderSddl;
// What a file made in that folder is given explicitly, not left to the token: its owner
// Administrators (a new object's owner is otherwise the token's default owner, which may be
// the administrator's own account) and the administrators' list alone.
constexpr const wchar_t* kAdminOnlyFile = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The rights that change an object or what lies in it.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                MAXIMUM_ALLOWED;

class LocalMemory {
 public:
  explicit LocalMemory(void* p = nullptr) : p_(p) {}
  ~LocalMemory() {
    if (p_) LocalFree(p_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  void** out() { return &p_; }
  void* get() const { return p_; }

 private:
  void* p_;
};

// The object at `path` as itself (a folder too), or the error; a reparse point is refused.
OsResult<Handle> open_itself(const std::string& path, DWORD access) {
  Handle h(CreateFileW(long_path(path).c_str(), access | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return fail(last_error());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail(win_error(ERROR_CANT_ACCESS_FILE));
  return h;
}

bool is_admin_sid(PSID sid) {
  return sid && IsValidSid(sid) && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

}  // namespace

namespace {

enum class Protection { AdminOnly, OtherOwner, OtherRights };

Protection protection_of_parts(PSID owner, PACL dacl);

OsResult<Protection> protection_of(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory sd;
  const DWORD got = calls().getSecurityInfo(h, &owner, &dacl, reinterpret_cast<PSECURITY_DESCRIPTOR*>(sd.out()));
  if (got != ERROR_SUCCESS) return fail(win_error(got));
  return protection_of_parts(owner, dacl);
}

}  // namespace

OsResult<bool> admin_only_handle(HANDLE h) {
  VL_TRY(const Protection p, protection_of(h));
  return p == Protection::AdminOnly;
}

namespace {

Protection protection_of_parts(PSID owner, PACL dacl) {
  if (!is_admin_sid(owner)) return Protection::OtherOwner;
  // No list at all lets everyone do everything.
  if (!dacl) return Protection::OtherRights;
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return Protection::OtherRights;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return Protection::OtherRights;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // says nothing about this object
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Any other kind of entry that may grant (conditional, object, callback) is not one
    // this folder is given: it is not taken on trust.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return Protection::OtherRights;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChangeRights) != 0 && !is_admin_sid(sid)) return Protection::OtherRights;
  }
  return Protection::AdminOnly;
}

}  // namespace

OsResult<void> make_admin_only_folder(const std::string& path) {
  const std::string parent = winpath::parent(path);
  if (!parent.empty() && parent != path) {
    if (auto made = make_file_system()->create_dirs(parent); !made.ok()) return made;
  }
  LocalMemory sd;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, sd.out(), nullptr)) {
    return fail(last_error());
  }
  // Made with its protection in one step: nobody else ever held it.
  SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), sd.get(), FALSE};
  if (calls().createDirectory(long_path(path).c_str(), &attributes)) return {};
  if (GetLastError() != ERROR_ALREADY_EXISTS) return fail(last_error());
  // One that was there is used only while it is the administrators' already.
  VL_TRY(Handle h, open_itself(path, READ_CONTROL));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_ALREADY_EXISTS));
  VL_TRY(const Protection p, protection_of(h.get()));
  // Another account's folder, or the administrators' own whose list lets others change
  // what lies in it: neither is used, and each is told as what it is.
  if (p == Protection::OtherOwner) return fail(win_error(ERROR_INVALID_OWNER));
  if (p == Protection::OtherRights) return fail(win_error(ERROR_INVALID_ACL));
  return {};
}

HANDLE create_file_in_folder(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  const std::wstring wpath = long_path(path);
  SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, FALSE};
  LocalMemory sd;
  const std::string folder = winpath::parent(path);
  if (auto h = open_itself(folder, READ_CONTROL); h.ok() && !folder.empty() && folder != path) {
    auto p = protection_of(h->get());
    if (p.ok() && *p == Protection::AdminOnly) {
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyFile, SDDL_REVISION_1, sd.out(), nullptr)) {
        return INVALID_HANDLE_VALUE;
      }
      attributes.lpSecurityDescriptor = sd.get();
    }
  }
  return calls().createFileSecured(wpath.c_str(), access, share, attributes.lpSecurityDescriptor ? &attributes : nullptr,
                                   disposition, flags);
}

OsResult<bool> admin_only(const std::string& path) {
  auto h = open_itself(path, READ_CONTROL);
  if (!h.ok()) {
    if (h.error().code == ERROR_CANT_ACCESS_FILE) return false;
    return fail(std::move(h).error());
  }
  return admin_only_handle(h->get());
}

namespace {

// The owner and the list of the object at `path` as itself, read through its handle.
struct Security {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory descriptor;
};

OsResult<std::unique_ptr<Security>> security_of(const std::string& path, bool folder) {
  VL_TRY(Handle h, open_itself(path, READ_CONTROL));
  if (folder) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_DIRECTORY));
  }
  auto out = std::make_unique<Security>();
  const DWORD got = calls().getSecurityInfo(h.get(), &out->owner, &out->dacl,
                                            reinterpret_cast<PSECURITY_DESCRIPTOR*>(out->descriptor.out()));
  if (got != ERROR_SUCCESS) return fail(win_error(got));
  return out;
}

std::optional<std::wstring> sid_string(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !IsValidSid(sid) || !ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::wstring out(text);
  LocalFree(text);
  return out;
}

// The accounts that stand for everyone who may sign in to the machine.
bool is_every_account_sid(PSID sid) {
  return sid && IsValidSid(sid) &&
         (IsWellKnownSid(sid, WinWorldSid) || IsWellKnownSid(sid, WinAuthenticatedUserSid) ||
          IsWellKnownSid(sid, WinBuiltinUsersSid) || IsWellKnownSid(sid, WinInteractiveSid));
}

// The rights that let a holder make a file in a folder.
constexpr DWORD kAddFileRights = FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

}  // namespace

OsResult<bool> owned_by_other(const std::string& path) {
  VL_TRY(auto security, security_of(path, false));
  if (!security->owner || !IsValidSid(security->owner)) return fail(win_error(ERROR_INVALID_OWNER));
  if (is_admin_sid(security->owner)) return false;
  const auto owner = sid_string(security->owner);
  const auto user = calls().processUser();
  if (!owner || !user) return fail(win_error(ERROR_INVALID_OWNER));
  return _wcsicmp(owner->c_str(), user->c_str()) != 0;
}

OsResult<bool> writable_by_everyone(const std::string& path) {
  VL_TRY(auto security, security_of(path, true));
  // No list at all lets everyone do everything.
  if (!security->dacl) return true;
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(security->dacl, &info, sizeof info, AclSizeInformation)) return fail(last_error());
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(security->dacl, i, &ace)) return fail(last_error());
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // says nothing about this folder
    // A denial is not weighed against a grant: a folder that grants every account a file
    // counts as theirs, whatever a later entry takes back from some of them.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kAddFileRights) != 0 && is_every_account_sid(sid)) return true;
  }
  return false;
}

}  // namespace velundra::platform::win32
