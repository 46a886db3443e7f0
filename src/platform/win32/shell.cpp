// The shell on the Windows API: ShellExecuteExW for opening and elevating, the recycle bin
// through IFileOperation with recycle-on-delete. Recycling never becomes a permanent
// delete, and the user is never asked whether to make it one: a file the bin cannot take
// (bin_takes) is never handed to the shell, the operation shows nothing and asks nothing
// (FOF_NO_UI; no FOF_WANTNUKEWARNING, whose "delete it for good?" a Yes would answer by
// destroying the file), and its progress sink refuses, in PreDeleteItem, every item the
// shell would delete instead of recycle (an error there cancels the operation, "Return
// value"); such a file is reported as unavailable for recycling. The operation's owner is
// the program's window, and a close stops it at its next step. IFileOperation works only on a single-threaded apartment:
// called on a thread of the multithreaded one, a recycle is refused
// (kRecycleNeedsSingleThreadedApartment) before the shell is asked. The recycle bin's items
// are listed through the shell namespace, whose objects work only on a single-threaded
// apartment too: asked on a thread of the multithreaded one, the listing runs on a
// short-lived thread of its own.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "base/winpath.hpp"
#include "platform/win32/calls.hpp"
#include "platform/win32/com.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

// COM on the calling thread for the length of one call: a single-threaded apartment, or
// the apartment the thread has already joined.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  // Whether COM can be used at all (RPC_E_CHANGED_MODE: the thread is in the
  // multithreaded apartment already, where calls that need no apartment still work).
  bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  // Whether the thread is in a single-threaded apartment.
  bool single_threaded() const { return SUCCEEDED(hr_); }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// Watches the one delete of a recycle operation. It lives on the heap for as long as
// anyone holds a reference: the operation object may hold one past the call that made it.
class RecycleSink final : public ComObject<IFileOperationProgressSink> {
 public:
  bool refused = false;    // the shell would have deleted the item for good
  bool stopped = false;    // the program is closing
  bool recycled = false;   // the item reached the recycle bin
  HRESULT deleteResult = S_OK;

  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
    if (closing()) return stop();
    if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
    refused = true;
    return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT hr, IShellItem* newlyCreated) override {
    deleteResult = hr;
    recycled = SUCCEEDED(hr) && newlyCreated != nullptr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return closing() ? stop() : S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

 private:
  ~RecycleSink() override = default;  // only through Release
  HRESULT stop() {
    stopped = true;
    return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }
};

// Runs `work` in a single-threaded apartment: on the calling thread when it is in one or
// in none yet, else on a thread of its own that lives for the call. None when COM cannot
// be used at all.
template <class Work>
auto in_single_threaded_apartment(Work work) -> decltype(work()) {
  {
    ComScope com;
    if (com.single_threaded()) return work();
    if (com.result() != RPC_E_CHANGED_MODE) return {};
  }
  decltype(work()) out{};
  std::thread([&] {
    ComScope com;
    if (com.single_threaded()) out = work();
  }).join();
  return out;
}

// The drive of a drive path ("C:\...", "c:"), lower-cased; none for any other form (a
// share, a relative "C:name", a verbatim path).
std::optional<std::string> drive_of(const std::string& path) {
  const winpath::Components c = winpath::split(path);
  if (c.prefixKind != winpath::PrefixKind::Disk || (!c.hasRoot && !c.parts.empty())) return std::nullopt;
  return ascii_lower(c.prefix);
}

uint32_t error_number(HRESULT hr) {
  return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<uint32_t>(hr);
}

// The longest path the recycle bin takes: it keeps each item under its own name in a
// folder of the drive and records the original path in a MAX_PATH field.
constexpr size_t kLongestRecyclable = MAX_PATH - 1;

std::wstring volume_guid(const std::wstring& root) {
  wchar_t name[64] = {};
  if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, 64)) return {};
  const std::wstring_view text(name);
  const size_t open = text.find(L'{'), close = text.find(L'}');
  if (open == std::wstring_view::npos || close == std::wstring_view::npos || close < open) return {};
  return std::wstring(text.substr(open, close - open + 1));
}

uint64_t file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &d)) return 0;
  return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// Whether the recycle bin will take the file, asked before the shell is: where it would
// not, the shell deletes the file for good (after a question the silent operation answers
// itself). A plain path on a local fixed drive of no more than kLongestRecyclable
// characters, a drive whose bin answers, recycling not switched off by policy or for the
// drive (NukeOnDelete), and a file no larger than the drive's bin.
bool bin_takes(const std::string& path) {
  const winpath::Components c = winpath::split(path);
  if (c.prefixKind != winpath::PrefixKind::Disk || !c.hasRoot || c.parts.empty()) return false;
  if (wide(path).size() > kLongestRecyclable) return false;
  const std::wstring root = wide(c.prefix + "\\");
  if (calls().driveType(root.c_str()) != DRIVE_FIXED) return false;
  wchar_t target[1024] = {};
  // A SUBST drive stands for a folder of another drive ("\??\C:\folder").
  if (calls().queryDosDevice(wide(c.prefix).c_str(), target, 1024) != 0 &&
      std::wstring_view(target).rfind(L"\\??\\", 0) == 0) {
    return false;
  }
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (FAILED(calls().queryRecycleBin(root.c_str(), &info))) return false;
  const wchar_t* policies = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (calls().registryDword(hive, policies, L"NoRecycleFiles").value_or(0) != 0) return false;
  }
  const std::wstring guid = volume_guid(root);
  if (!guid.empty()) {
    const std::wstring volume = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" + guid;
    if (calls().registryDword(HKEY_CURRENT_USER, volume.c_str(), L"NukeOnDelete").value_or(0) != 0) return false;
    // The bin's size in MiB, when the user has set one.
    if (auto capacity = calls().registryDword(HKEY_CURRENT_USER, volume.c_str(), L"MaxCapacity")) {
      return file_size(path) <= static_cast<uint64_t>(*capacity) * 1024 * 1024;
    }
  }
  // Otherwise the bin takes its default share of what the volume holds for this user.
  const auto volumeBytes = calls().volumeBytes(root.c_str());
  return volumeBytes && file_size(path) <= default_bin_capacity(*volumeBytes);
}

}  // namespace

uint64_t default_bin_capacity(uint64_t volumeBytes) {
  constexpr uint64_t kFirst = 40ull << 30;
  if (volumeBytes <= kFirst) return volumeBytes / 10;
  return kFirst / 10 + (volumeBytes - kFirst) / 20;
}

namespace {

class Win32Shell : public Shell {
 public:
  int64_t execute(const std::string& verb, const std::string& file, const std::optional<std::string>& parameters) override {
    ComScope com;
    const std::wstring wverb = wide(verb), wfile = wide(file);
    const std::wstring wparams = parameters ? wide(*parameters) : std::wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = wverb.c_str();
    info.lpFile = wfile.c_str();
    info.lpParameters = parameters ? wparams.c_str() : nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (calls().shellExecute(&info)) {
      const auto value = reinterpret_cast<intptr_t>(info.hInstApp);
      return value > 32 ? value : 33;
    }
    // The extended error first: the shell's SE_ERR_ code is coarse (a declined elevation
    // prompt, ERROR_CANCELLED, comes with SE_ERR_ACCESSDENIED like most failures).
    const DWORD e = GetLastError();
    if (e == ERROR_CANCELLED) return kExecuteDeclined;
    const auto value = reinterpret_cast<intptr_t>(info.hInstApp);
    if (value > 0 && value <= 32) return value;
    if (e == ERROR_FILE_NOT_FOUND) return SE_ERR_FNF;
    if (e == ERROR_PATH_NOT_FOUND) return SE_ERR_PNF;
    return SE_ERR_ACCESSDENIED;
  }

  RecycleOutcome move_to_recycle_bin(const std::string& path) override {
    RecycleOutcome r;
    if (closing()) {
      r.aborted = true;
      return r;
    }
    // The shell gets the path as a plain drive path: its namespace parses no "\\?\" form.
    const std::string plain = winpath::normalize_path(path);
    if (!bin_takes(plain)) {
      r.unavailable = true;
      return r;
    }
    ComScope com;
    if (!com.ok()) {
      r.errorCode = error_number(com.result());
      return r;
    }
    if (!com.single_threaded()) {
      r.errorCode = kRecycleNeedsSingleThreadedApartment;
      return r;
    }
    // Nothing on the way to the file moves while the shell works: a folder of the path
    // swapped for a link after the checks would lead it elsewhere.
    auto hold = hold_in_place(plain);
    if (!hold.ok()) {
      r.errorCode = hold.error().code;
      return r;
    }
    ComPtr<IShellItem> item;
    HRESULT hr = calls().parseShellItem(wide(plain).c_str(), item.out());
    ComPtr<IFileOperation> op;
    if (SUCCEEDED(hr)) hr = calls().createFileOperation(op.out());
    if (FAILED(hr)) {
      r.errorCode = error_number(hr);
      return r;
    }
    // Nothing is shown and nothing asked; the sink refuses any item the shell would delete
    // for good, which FOF_NO_UI alone would let it do.
    hr = op->SetOperationFlags(FOF_NO_UI | FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE);
    if (SUCCEEDED(hr)) {
      if (HWND owner = shell_owner_window()) hr = op->SetOwnerWindow(owner);
    }
    ComPtr<RecycleSink> sink(new RecycleSink);
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = op->Advise(sink.get(), &cookie);
    if (SUCCEEDED(hr)) {
      hr = op->DeleteItem(item.get(), nullptr);
      if (SUCCEEDED(hr)) hr = op->PerformOperations();
      BOOL aborted = FALSE;
      if (SUCCEEDED(op->GetAnyOperationsAborted(&aborted)) && aborted && !sink->refused) r.aborted = true;
      op->Unadvise(cookie);
    }
    if (sink->stopped && !sink->recycled) {
      r.aborted = true;
      return r;
    }
    if (sink->refused) {
      r.unavailable = true;
      return r;
    }
    if (FAILED(hr)) {
      r.errorCode = error_number(hr);
      return r;
    }
    if (!sink->recycled) {
      r.errorCode = FAILED(sink->deleteResult) ? error_number(sink->deleteResult) : ERROR_CANCELLED;
      return r;
    }
    r.recycled = true;
    return r;
  }

  Result<RecycleBinInfo, int32_t> query_recycle_bin(const std::string& root) override {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    const HRESULT hr = calls().queryRecycleBin(wide(root).c_str(), &info);
    if (FAILED(hr)) return fail(static_cast<int32_t>(hr));
    return RecycleBinInfo{static_cast<uint64_t>(info.i64Size), static_cast<uint64_t>(info.i64NumItems)};
  }

  // Windows answers an error for a bin that is empty already: that is no failure.
  int32_t empty_recycle_bin(const std::string& root) override {
    const auto before = query_recycle_bin(root);
    if (before.ok() && before->items == 0) return S_OK;
    const HRESULT hr = calls().emptyRecycleBin(wide(root).c_str(), SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    if (FAILED(hr)) {
      const auto after = query_recycle_bin(root);
      if (after.ok() && after->items == 0) return S_OK;
    }
    return static_cast<int32_t>(hr);
  }

  // The shell shows the bins of all drives as one folder: what is kept is what was deleted
  // from the drive of `root`. A bin of more than kMostBinItemsListed items is not told.
  std::optional<std::vector<RecycledItem>> list_recycle_bin(const std::string& root) override {
    const auto drive = drive_of(root);
    if (!drive) return std::nullopt;
    const auto entries = in_single_threaded_apartment([] { return calls().listRecycleBin(kMostBinItemsListed + 1); });
    if (!entries || entries->size() > kMostBinItemsListed) return std::nullopt;
    std::vector<RecycledItem> out;
    for (const BinEntry& e : *entries) {
      if (drive_of(narrow(e.deletedFrom)) != drive) continue;
      // A name the bin shows with a separator in it is no file's name.
      if (e.name.empty() || e.name.find_first_of(L"\\/") != std::wstring::npos) return std::nullopt;
      out.push_back({winpath::join(narrow(e.deletedFrom), narrow(e.name))});
    }
    return out;
  }

  bool is_user_admin() override { return calls().processElevated().value_or(false); }

  // The elevation prompt of a standard user asks for an administrator's name and
  // password: the copy it starts runs as that administrator. Told by the user of this
  // process's token against the user of the session it runs in. An elevated copy that
  // cannot tell counts as another account's: its own folders may be someone else's.
  // Neither changes while the process lives, so it is worked out once (once for each
  // table of calls a test puts in force).
  bool runs_as_other_user() override {
    const Calls& table = calls();
    std::lock_guard lock(otherUserMu_);
    if (otherUserFor_ != &table) {
      otherUser_ = other_user(table);
      otherUserFor_ = &table;
    }
    return otherUser_;
  }

  std::optional<std::string> roaming_app_data() override { return known_folder(FOLDERID_RoamingAppData); }

  // From the system's own record of the folder, never %ProgramData% or %ALLUSERSPROFILE%:
  // an elevated copy may take its environment from HKCU\Environment, which the user writes.
  std::optional<std::string> program_data() override { return known_folder(FOLDERID_ProgramData); }

  // The same for the folders the guard keeps and the cleanup starts from.
  std::optional<std::string> known_folder(KnownFolder which) override {
    switch (which) {
      case KnownFolder::Windows:
        return known_folder(FOLDERID_Windows);
      case KnownFolder::ProgramFiles:
        return known_folder(FOLDERID_ProgramFiles);
      case KnownFolder::ProgramFilesX86:
        return known_folder(FOLDERID_ProgramFilesX86);
      case KnownFolder::ProgramData:
        return known_folder(FOLDERID_ProgramData);
      case KnownFolder::Profile:
        return known_folder(FOLDERID_Profile);
      case KnownFolder::LocalAppData:
        return known_folder(FOLDERID_LocalAppData);
      case KnownFolder::RoamingAppData:
        return known_folder(FOLDERID_RoamingAppData);
      case KnownFolder::Documents:
        return known_folder(FOLDERID_Documents);
      case KnownFolder::Desktop:
        return known_folder(FOLDERID_Desktop);
      case KnownFolder::Pictures:
        return known_folder(FOLDERID_Pictures);
      case KnownFolder::Videos:
        return known_folder(FOLDERID_Videos);
      case KnownFolder::Music:
        return known_folder(FOLDERID_Music);
      case KnownFolder::Downloads:
        return known_folder(FOLDERID_Downloads);
      case KnownFolder::Favorites:
        return known_folder(FOLDERID_Favorites);
      case KnownFolder::OneDrive:
        // The personal OneDrive; a business account's folder is only in its own
        // registry key, which the caller reads on every system alike.
        return known_folder(FOLDERID_SkyDrive);
    }
    return std::nullopt;
  }

 private:
  static bool other_user(const Calls& table) {
    const auto own = table.processUser();
    const auto desktop = table.desktopUser();
    if (own && desktop) return *own != *desktop;
    return table.processElevated().value_or(true);
  }

  std::mutex otherUserMu_;
  const Calls* otherUserFor_ = nullptr;
  bool otherUser_ = true;

  static std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    std::optional<std::string> out;
    if (SUCCEEDED(hr) && folder) out = from_system_path(folder);
    CoTaskMemFree(folder);
    return out;
  }
};

}  // namespace

std::shared_ptr<Shell> make_shell() { return std::make_shared<Win32Shell>(); }

}  // namespace velundra::platform::win32
