// The folder that only administrators may change: owned by the Administrators group, full
// control for Administrators and SYSTEM, reading and listing for Users, nothing inherited
// from the folder above (%ProgramData% lets every user create a folder there and gives its
// creator full control). It is made in one step with that protection; one that is there
// already is never taken over, as whoever made it first may keep a handle opened with the
// rights it had then (WRITE_DAC, FILE_ADD_FILE), which no later change of its owner or list
// takes away. Owner and list are read through a handle of the object itself, opened
// without following a reparse point, so a link put at its name is never what is judged.
// A folder an earlier copy made (Users may read what lies in it) and records whose owner
// is the administrator's own account (a new object's owner is the token's default owner)
// are the administrators' all the same: an elevated copy protects them again, through
// their own handles, and keeps what they hold.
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

bool others_may_change(PACL dacl);

Protection protection_of_parts(PSID owner, PACL dacl) {
  if (!is_admin_sid(owner)) return Protection::OtherOwner;
  return others_may_change(dacl) ? Protection::OtherRights : Protection::AdminOnly;
}

// Whether `test` holds for an entry of the list, taken in order (the entry's header and the
// entry itself); true too when the list cannot be read to its end.
template <class Test>
bool any_entry(PACL dacl, Test test) {
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return true;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return true;
    if (test(*static_cast<const ACE_HEADER*>(ace), ace)) return true;
  }
  return false;
}

PSID sid_of(const void* allowedAce) {
  return const_cast<DWORD*>(&static_cast<const ACCESS_ALLOWED_ACE*>(allowedAce)->SidStart);
}

// Whether the list lets anyone but Administrators and SYSTEM change the object or what lies
// in it (no list at all lets everyone do everything).
bool others_may_change(PACL dacl) {
  if (!dacl) return true;
  return any_entry(dacl, [](const ACE_HEADER& header, const void* ace) {
    if (header.AceFlags & INHERIT_ONLY_ACE) return false;  // says nothing about this object
    if (header.AceType == ACCESS_DENIED_ACE_TYPE) return false;
    // Any other kind of entry that may grant (conditional, object, callback) is not one
    // this folder is given: it is not taken on trust.
    if (header.AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    return (allowed->Mask & kChangeRights) != 0 && !is_admin_sid(sid_of(ace));
  });
}

// Whether the protection is wider than the one the program gives: owned by anyone but
// Administrators, a list that takes entries from the folder above, or an entry for anyone
// but Administrators and SYSTEM that grants more than `othersMay` or reaches the files
// made inside (object-inherit). What it is checked for is read by the caller: nobody else
// may change it.
bool wider_than_ours(PSECURITY_DESCRIPTOR sd, PSID owner, PACL dacl, DWORD othersMay) {
  if (!owner || !IsValidSid(owner) || !IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED)) return true;
  if (!dacl) return true;
  return any_entry(dacl, [othersMay](const ACE_HEADER& header, const void* ace) {
    if (header.AceType != ACCESS_ALLOWED_ACE_TYPE || is_admin_sid(sid_of(ace))) return false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    return (allowed->Mask & ~othersMay) != 0 || (header.AceFlags & OBJECT_INHERIT_ACE) != 0;
  });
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
  // An elevated copy first protects again what is the administrators' with a wider list;
  // a failure leaves it to be judged as it is.
  (void)reprotect_admin_folder(path);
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

OsResult<std::unique_ptr<Security>> security_of_handle(HANDLE h) {
  auto out = std::make_unique<Security>();
  const DWORD got = calls().getSecurityInfo(h, &out->owner, &out->dacl,
                                            reinterpret_cast<PSECURITY_DESCRIPTOR*>(out->descriptor.out()));
  if (got != ERROR_SUCCESS) return fail(win_error(got));
  return out;
}

OsResult<std::unique_ptr<Security>> security_of(const std::string& path, bool folder) {
  VL_TRY(Handle h, open_itself(path, READ_CONTROL));
  if (folder) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail(last_error());
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error(ERROR_DIRECTORY));
  }
  return security_of_handle(h.get());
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

namespace {

// The owner an elevated copy takes as the administrators': the group, SYSTEM, or the
// account it runs as (which an elevated token's default owner may be).
bool administrators_owner(PSID owner) {
  if (is_admin_sid(owner)) return true;
  const auto text = sid_string(owner);
  const auto user = calls().processUser();
  return text && user && _wcsicmp(text->c_str(), user->c_str()) == 0;
}

// Gives the object of `h` the owner and protected list of `sddl`.
OsResult<void> protect(HANDLE h, const wchar_t* sddl) {
  LocalMemory sd;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, sd.out(), nullptr)) {
    return fail(last_error());
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd.get(), &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted) || !present) {
    return fail(last_error());
  }
  if (const DWORD e = calls().setProtectedSecurityInfo(h, owner, dacl)) return fail(win_error(e));
  return {};
}

// What an elevated copy does with one object of the folder: nothing when it is the
// administrators' as the program makes it, or when it is not the administrators' at all
// (another owner, or a list that lets others change it: what it holds is not believed);
// otherwise it is given the program's protection.
enum class Found { Ours, Wider, Foreign };

OsResult<Found> found_protection(HANDLE h, DWORD othersMay) {
  VL_TRY(auto found, security_of_handle(h));
  if (!administrators_owner(found->owner) || others_may_change(found->dacl)) return Found::Foreign;
  return wider_than_ours(found->descriptor.get(), found->owner, found->dacl, othersMay) ? Found::Wider : Found::Ours;
}

constexpr DWORD kReprotectAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER;
constexpr DWORD kNoFollow = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;

}  // namespace

OsResult<void> reprotect_admin_folder(const std::string& path) {
  if (!calls().processElevated().value_or(false)) return {};
  auto folder = open_itself(path, kReprotectAccess);
  // What cannot be opened so (missing, a link, no rights) is judged as it is by the caller.
  if (!folder.ok()) return {};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(folder->get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {};
  }
  VL_TRY(const Found here, found_protection(folder->get(), kUsersMayOpen));
  if (here == Found::Foreign) return {};
  if (here == Found::Wider) VL_CHECK(protect(folder->get(), kAdminOnly));
  // Its files, each opened from the folder's handle without following a reparse point,
  // judged and protected through its own handle.
  auto listing = make_file_system()->open_dir(path);
  if (!listing.ok()) return {};
  DirEntry e;
  while ((*listing)->next(e) == DirReader::Next::Entry) {
    if (e.info.is_dir() || e.info.is_reparse()) continue;
    HANDLE raw = nullptr;
    if (calls().openRelative(folder->get(), wide(e.name), kReprotectAccess | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_NON_DIRECTORY_FILE | kNoFollow,
                             &raw) != 0) {
      continue;
    }
    Handle file(raw);
    FILE_ATTRIBUTE_TAG_INFO fileTag{};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &fileTag, sizeof fileTag) ||
        (fileTag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      continue;
    }
    auto found = found_protection(file.get(), 0);
    if (found.ok() && *found == Found::Wider) VL_CHECK(protect(file.get(), kAdminOnlyFile));
  }
  return {};
}

OsResult<bool> reprotectable_handle(HANDLE h, bool folder) {
  VL_TRY(auto found, security_of_handle(h));
  if (!found->owner || !IsValidSid(found->owner) || others_may_change(found->dacl)) return false;
  // An elevated copy protects again only what its own rule takes (and has done so by now);
  // one that is not elevated cannot tell an administrator's own account from another's,
  // and takes any owner whose list lets no one else change it.
  if (calls().processElevated().value_or(false) && !administrators_owner(found->owner)) return false;
  return !is_admin_sid(found->owner) ||
         wider_than_ours(found->descriptor.get(), found->owner, found->dacl, folder ? kUsersMayOpen : 0);
}

}  // namespace velundra::platform::win32
