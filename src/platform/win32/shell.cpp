// The shell on the Windows API: ShellExecuteExW for opening and elevating, the recycle bin
// through IFileOperation with recycle-on-delete. Recycling never becomes a permanent
// delete: a file the bin cannot take (bin_takes) is never handed to the shell, and the
// progress sink still refuses every item the shell would delete instead of recycle; such
// a file is reported as unavailable for recycling.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>

#include "base/winpath.hpp"
#include "platform/win32/calls.hpp"
#include "platform/win32/win32.hpp"

namespace velundra::platform::win32 {
namespace {

// COM on the calling thread for the length of one call.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  // RPC_E_CHANGED_MODE: the thread already has COM in the other model, which serves too.
  bool ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Watches the one delete of a recycle operation. COM interfaces have no virtual
// destructor by design: the object lives on the caller's stack and is never deleted
// through the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RecycleSink : public IFileOperationProgressSink {
 public:
  bool refused = false;    // the shell would have deleted the item for good
  bool recycled = false;   // the item reached the recycle bin
  HRESULT deleteResult = S_OK;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IFileOperationProgressSink) {
      *out = static_cast<IFileOperationProgressSink*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the caller's stack

  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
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
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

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
    // The bin's size in MiB.
    if (auto capacity = calls().registryDword(HKEY_CURRENT_USER, volume.c_str(), L"MaxCapacity")) {
      if (file_size(path) > static_cast<uint64_t>(*capacity) * 1024 * 1024) return false;
    }
  }
  return true;
}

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
    if (ShellExecuteExW(&info)) {
      const auto value = reinterpret_cast<intptr_t>(info.hInstApp);
      return value > 32 ? value : 33;
    }
    const auto value = reinterpret_cast<intptr_t>(info.hInstApp);
    if (value > 0 && value <= 32) return value;
    // The user declining the elevation prompt, or a missing file, as the shell's codes.
    const DWORD e = GetLastError();
    if (e == ERROR_CANCELLED) return kExecuteDeclined;
    if (e == ERROR_FILE_NOT_FOUND) return SE_ERR_FNF;
    if (e == ERROR_PATH_NOT_FOUND) return SE_ERR_PNF;
    return SE_ERR_ACCESSDENIED;
  }

  RecycleOutcome move_to_recycle_bin(const std::string& path) override {
    RecycleOutcome r;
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
    if (SUCCEEDED(hr)) hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation, op.out_void());
    if (FAILED(hr)) {
      r.errorCode = error_number(hr);
      return r;
    }
    hr = op->SetOperationFlags(FOF_NO_UI | FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE);
    // The second line: the sink refuses any item the shell would delete for good.
    RecycleSink sink;
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = op->Advise(&sink, &cookie);
    if (SUCCEEDED(hr)) {
      hr = op->DeleteItem(item.get(), nullptr);
      if (SUCCEEDED(hr)) hr = op->PerformOperations();
      BOOL aborted = FALSE;
      if (SUCCEEDED(op->GetAnyOperationsAborted(&aborted)) && aborted && !sink.refused) r.aborted = true;
      op->Unadvise(cookie);
    }
    if (sink.refused) {
      r.unavailable = true;
      return r;
    }
    if (FAILED(hr)) {
      r.errorCode = error_number(hr);
      return r;
    }
    if (!sink.recycled) {
      r.errorCode = FAILED(sink.deleteResult) ? error_number(sink.deleteResult) : ERROR_CANCELLED;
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

  bool is_user_admin() override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
  }

  // The elevation prompt of a standard user asks for an administrator's name and
  // password: the copy it starts runs as that administrator. Told by the user of this
  // process's token against the user of the desktop shell.
  bool runs_as_other_user() override {
    const auto own = calls().processUser();
    const auto desktop = calls().desktopUser();
    return own && desktop && *own != *desktop;
  }

  std::optional<std::string> roaming_app_data() override {
    PWSTR folder = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    std::optional<std::string> out;
    if (SUCCEEDED(hr) && folder) out = from_system_path(folder);
    CoTaskMemFree(folder);
    return out;
  }
};

}  // namespace

std::shared_ptr<Shell> make_shell() { return std::make_shared<Win32Shell>(); }

}  // namespace velundra::platform::win32
