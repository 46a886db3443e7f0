/*
 * Wraps the program's win32 calls so that they answer as the Windows documentation describes, and
 * lets tests set that behaviour and read what happened. The constructor copies the real calls and
 * overrides many of them with lambdas that check state kept under mu_, keyed by file identity
 * (volume serial plus file index) or by upper-cased root text, and fall back to the real call; the
 * destructor installs nullopt and clears the shell's bin folder. Deletes made through
 * IFileOperation go to DocumentedFileOperation, which records flags, owners, warnings and outcomes
 * in a ShellLog shared through a shared_ptr. Setters that name a path find the file's identity
 * when they are called, so the file must already exist.
 */
#include "win32/support/documented_windows.hpp"

#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "platform/win32/com.hpp"
#include "win32/support/scratch.hpp"

namespace velundra::test {
namespace {

using platform::win32::Calls;

// Checked in setInformation next to FileDispositionInfo; its buffer is read as a flags DWORD whose
// lowest bit marks the file for deletion.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kCloudTag = 0x9000601A;  // IO_REPARSE_TAG_CLOUD_6
// Asking for any of these access bits counts as asking to change attributes, so createFile,
// openRelative and reopenFile refuse it for a file in denyWrite_.
constexpr DWORD kWritesAttributes = FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// NtCreateFile's FILE_OPEN_REPARSE_POINT: the entry itself, not what it leads to.
constexpr DWORD kOpenReparsePointOption = 0x00200000;

// Case-folds each character with towupper; every map keyed by a root or device stores and looks up
// upper-cased text, so "c:\\" and "C:\\" find the same entry.
std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

// Case-insensitive suffix test for registry keys. Without "{*}" the text must end with the
// pattern; with it, the last occurrence of the part before "{*}" must be followed by exactly 38
// characters that open with '{' and close with '}'. Example: L"Shell\\{*}" matches
// L"HKCU\\Shell\\{01234567-89AB-CDEF-0123-456789ABCDEF}".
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

// Shell state shared by the object and every DocumentedFileOperation through a shared_ptr, so an
// operation still held by a caller keeps it alive. Each field is guarded by this struct's mu, not
// by the object's mu_.
struct DocumentedWindows::ShellLog {
  std::mutex mu;
  // When set, a file larger than this many bytes does not fit the bin; when unset, every file
  // fits.
  std::optional<uint64_t> capacity;
  std::vector<DWORD> flags;
  std::vector<HWND> owners;
  // Deletes that wanted the bin, did not fit and would have asked the user; each one is taken as
  // answered yes.
  int nukeWarnings = 0;
  std::vector<std::wstring> destroyed, recycled;
  // Operations handed out by createFileOperation, each holding an extra reference that
  // release_operations drops.
  std::vector<IFileOperation*> kept;
  int made = 0;
  // The values each sink's Release returned when an operation was destroyed.
  std::vector<ULONG> sinkReleases;
  std::wstring binFolder;
  // Counter for the $R<n> names of recycled files. It rises on every attempt, so the destructor
  // removes $R1 through this number.
  int binItems = 0;
};

namespace {

// Builds the size in bytes from the 32-bit high and low halves; gives 0 when the attributes cannot
// be read, and 0 fits any capacity.
uint64_t size_of(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &d)) return 0;
  return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// The shell's file operation for deletes, as IFileOperation's pages describe it; every
// other kind of operation is not implemented here.
class DocumentedFileOperation final : public platform::win32::ComObject<IFileOperation> {
 public:
  explicit DocumentedFileOperation(std::shared_ptr<DocumentedWindows::ShellLog> log) : log_(std::move(log)) {}

  // The cookie is the sink's 1-based position, so the first Advise returns 1 and a cookie of 0 is
  // never valid.
  HRESULT STDMETHODCALLTYPE Advise(IFileOperationProgressSink* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_INVALIDARG;
    sink->AddRef();
    sinks_.push_back({sink, true});
    *cookie = static_cast<DWORD>(sinks_.size());
    return S_OK;
  }
  // No more calls to that sink; the reference goes with the operation.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    // Rejects 0, cookies past the end, and a second Unadvise of the same cookie.
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1].active) return E_INVALIDARG;
    sinks_[cookie - 1].active = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOperationFlags(DWORD flags) override {
    flags_ = flags;
    return S_OK;
  }
  // Only queues the item and keeps a reference to it until destruction; nothing is deleted before
  // PerformOperations. The per-item sink argument is ignored.
  HRESULT STDMETHODCALLTYPE DeleteItem(IShellItem* item, IFileOperationProgressSink*) override {
    if (!item) return E_INVALIDARG;
    item->AddRef();
    items_.push_back(item);
    return S_OK;
  }
  // Records each run's flags and owner window and tells active sinks the run starts. It deletes
  // the queued items in order, stops at the first that fails and sets aborted_, then tells the
  // sinks it finished with that result.
  HRESULT STDMETHODCALLTYPE PerformOperations() override {
    {
      std::lock_guard lock(log_->mu);
      log_->flags.push_back(flags_);
      log_->owners.push_back(owner_);
    }
    for (auto& s : sinks_) {
      if (s.active) s.sink->StartOperations();
    }
    HRESULT result = S_OK;
    for (IShellItem* item : items_) {
      result = delete_one(item);
      if (FAILED(result)) {
        aborted_ = true;
        break;
      }
    }
    for (auto& s : sinks_) {
      if (s.active) s.sink->FinishOperations(result);
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetAnyOperationsAborted(WINBOOL* aborted) override {
    if (!aborted) return E_POINTER;
    *aborted = aborted_ ? TRUE : FALSE;
    return S_OK;
  }

  // All operations except single-item deletes answer E_NOTIMPL, so a caller that copies, moves,
  // renames or creates through this object gets a failure.
  HRESULT STDMETHODCALLTYPE SetProgressMessage(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProgressDialog(IOperationsProgressDialog*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProperties(IPropertyChangeArray*) override { return E_NOTIMPL; }
  // Stored here and written to the log only when PerformOperations runs.
  HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND owner) override {
    owner_ = owner;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ApplyPropertiesToItem(IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyPropertiesToItems(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameItem(IShellItem*, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenameItems(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveItem(IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MoveItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyItem(IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CopyItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteItems(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NewItem(IShellItem*, DWORD, LPCWSTR, LPCWSTR, IFileOperationProgressSink*) override {
    return E_NOTIMPL;
  }

 private:
  struct Advised {
    IFileOperationProgressSink* sink;
    bool active;
  };

  // Private, so the object is freed only by its last Release. Items are released first, then every
  // advised sink, active or not. The values the sinks' Release returned are appended to the log.
  ~DocumentedFileOperation() override {
    for (IShellItem* item : items_) item->Release();
    std::vector<ULONG> answers;
    for (auto& s : sinks_) answers.push_back(s.sink->Release());
    std::lock_guard lock(log_->mu);
    log_->sinkReleases.insert(log_->sinkReleases.end(), answers.begin(), answers.end());
  }

  // Recycles the item when the flags ask for undo (FOF_ALLOWUNDO or FOFX_RECYCLEONDELETE) and the
  // file fits; otherwise deletes it for good. Example: capacity 100, a 200-byte file and the
  // default flags give recycle true and fits false; FOF_NOCONFIRMATION is clear, so one nuke
  // warning is counted and TSF_NORMAL deletes the file.
  HRESULT delete_one(IShellItem* item) {
    wchar_t* name = nullptr;
    // An item with no file-system path ends the whole run with E_INVALIDARG.
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) return E_INVALIDARG;
    const std::wstring path(name);
    CoTaskMemFree(name);
    const bool recycle = (flags_ & (FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE)) != 0;
    bool fits = true;
    {
      std::lock_guard lock(log_->mu);
      if (log_->capacity) fits = size_of(path.c_str()) <= *log_->capacity;
      if (recycle && !fits && ((flags_ & FOF_WANTNUKEWARNING) || !(flags_ & FOF_NOCONFIRMATION))) {
        ++log_->nukeWarnings;  // answered yes
      }
    }
    const DWORD tsf = recycle && fits ? TSF_DELETE_RECYCLE_IF_POSSIBLE : TSF_NORMAL;
    for (auto& s : sinks_) {
      if (!s.active) continue;
      // If a sink fails PreDeleteItem, the item is left untouched and that result aborts the run.
      const HRESULT hr = s.sink->PreDeleteItem(tsf, item);
      if (FAILED(hr)) return hr;
    }
    HRESULT hr = S_OK;
    IShellItem* created = nullptr;
    if (tsf & TSF_DELETE_RECYCLE_IF_POSSIBLE) {
      std::wstring target;
      {
        std::lock_guard lock(log_->mu);
        // Recycling moves the file into the private bin folder as $R<n>. n is taken under the
        // log's lock, so operations on other threads never reuse a name.
        target = log_->binFolder + L"\\$R" + std::to_wstring(++log_->binItems);
      }
      if (MoveFileExW(path.c_str(), target.c_str(), 0)) {
        // This item reaches PostDeleteItem as the new item. It stays null when parsing fails or
        // when the file was deleted outright.
        SHCreateItemFromParsingName(target.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&created));
        std::lock_guard lock(log_->mu);
        log_->recycled.push_back(path);
      } else {
        // A failed move or delete reaches the sinks only through hr.
        hr = HRESULT_FROM_WIN32(GetLastError());
      }
    } else if (DeleteFileW(path.c_str())) {
      std::lock_guard lock(log_->mu);
      log_->destroyed.push_back(path);
    } else {
      hr = HRESULT_FROM_WIN32(GetLastError());
    }
    for (auto& s : sinks_) {
      if (s.active) s.sink->PostDeleteItem(tsf, item, hr, created);
    }
    if (created) created->Release();
    return S_OK;
  }

  std::shared_ptr<DocumentedWindows::ShellLog> log_;
  // Without SetOperationFlags, a delete goes to the bin because FOF_ALLOWUNDO is set.
  DWORD flags_ = FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR;
  HWND owner_ = nullptr;
  std::vector<Advised> sinks_;
  std::vector<IShellItem*> items_;
  bool aborted_ = false;
};

}  // namespace

// A file's identity is its volume serial number and 64-bit file index, so a handle and a path to
// the same file give equal ids.
std::optional<DocumentedWindows::Id> DocumentedWindows::id_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bh;
  if (!GetFileInformationByHandle(h, &bh)) return std::nullopt;
  return Id{bh.dwVolumeSerialNumber, (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
}

std::optional<DocumentedWindows::Id> DocumentedWindows::id_of_path(const wchar_t* path) {
  // Backup semantics let folders open too, and the reparse flag gives a link or junction its own
  // id rather than its target's; nullopt when the path cannot be opened.
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = id_of(h);
  CloseHandle(h);
  return id;
}

DocumentedWindows::DocumentedWindows() {
  const Calls real = platform::win32::system_calls();
  // c starts as a copy of the real set, so every call not replaced below keeps its real behaviour,
  // and each lambda captures real to fall back on.
  Calls c = real;
  c.createFile = [this, real](const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    // The id is read before mu_ is taken: id_by_name calls forget_handle, which locks mu_, and one
    // thread cannot lock the mutex twice.
    const auto id = id_by_name(path);
    {
      std::lock_guard lock(mu_);
      // While the handle that marked a file for deletion is open, the file cannot be opened.
      if (id && pending(*id)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      if (id && denyWrite_.count(*id) && (access & kWritesAttributes)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
    }
    const HANDLE h = real.createFile(path, access, share, disposition, flags);
    // A new handle may reuse the number of a closed marking handle, so that stale mark is dropped.
    forget_handle(h);
    return h;
  };
  c.createFileSecured = [this, real](const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* attributes,
                                      DWORD disposition, DWORD flags) {
    // Existence is checked before the call can create the file; only a newly created file gets a
    // recorded security.
    const bool existed = id_by_name(path).has_value();
    const HANDLE h = real.createFileSecured(path, access, share, attributes, disposition, flags);
    if (h == INVALID_HANDLE_VALUE) return h;
    // Saved so the lookups below cannot change the last error the caller reads after the real
    // call.
    const DWORD error = GetLastError();
    forget_handle(h);
    if (!existed) {
      std::wstring folder(path);
      // The parent is the path up to its last backslash; its recorded entries are what the new
      // file inherits.
      folder.resize(folder.find_last_of(L'\\'));
      const auto parent = id_by_name(folder.c_str());
      if (const auto id = id_of(h)) {
        std::lock_guard lock(mu_);
        // new_file_security reads security_ and defaultOwner_, so it runs with mu_ held.
        if (auto sddl = new_file_security(parent, attributes)) security_[*id] = *sddl;
      }
    }
    SetLastError(error);
    return h;
  };
  c.openRelative = [this, real](HANDLE root, const std::wstring& name, DWORD access, DWORD share, DWORD options,
                                 HANDLE* out) -> DWORD {
    std::optional<Id> id;
    HANDLE probe = nullptr;
    // The target is probed with read-attributes access and FILE_OPEN_REPARSE_POINT only to learn
    // its id. If the probe fails, id stays empty and the request passes through.
    if (real.openRelative(root, name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          kOpenReparsePointOption, &probe) == 0) {
      id = id_of(probe);
      CloseHandle(probe);
    }
    {
      std::lock_guard lock(mu_);
      // Here a pending mark is checked in pending_ directly, without testing whether the marking
      // handle is still open. The refusal is a returned status code, not a last error.
      if (id && (pending_.count(*id) || (denyWrite_.count(*id) && (access & kWritesAttributes)))) {
        *out = nullptr;
        return ERROR_ACCESS_DENIED;
      }
    }
    return real.openRelative(root, name, access, share, options, out);
  };
  c.getFileAttributes = [this, real](const wchar_t* path) {
    const DWORD attributes = real.getFileAttributes(path);
    // Attributes of a path that does not exist are returned unchanged; only existing files get the
    // refusal and the extra bits.
    if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
    const auto id = id_by_name(path);
    std::lock_guard lock(mu_);
    if (id && pending(*id)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_FILE_ATTRIBUTES;
    }
    DWORD more = 0;
    if (id && cloudAttributes_.count(*id)) more = cloudAttributes_.at(*id);
    // A file with a recorded reparse tag also reports FILE_ATTRIBUTE_REPARSE_POINT, on top of its
    // cloud attributes.
    if (id && reparseTags_.count(*id)) return attributes | more | FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes | more;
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
    const HANDLE reopened = real.reopenFile(h, access, share, flags);
    forget_handle(reopened);
    return reopened;
  };
  c.setInformation = [this, real](HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, void* in, DWORD size) {
    const BOOL ok = real.setInformation(h, cls, in, size);
    // Tracks delete marks. After the real call succeeds, a disposition class that sets the flag
    // records this handle in pending_ for the file, and one that clears the flag removes the mark.
    if (ok && (cls == FileDispositionInfo || cls == kDispositionInfoEx)) {
      const bool marked = cls == FileDispositionInfo ? static_cast<FILE_DISPOSITION_INFO*>(in)->DeleteFile != 0
                                                     : (*static_cast<DWORD*>(in) & 0x1) != 0;
      if (const auto id = id_of(h)) {
        std::lock_guard lock(mu_);
        if (marked) {
          pending_[*id] = h;
        } else {
          pending_.erase(*id);
        }
      }
    }
    return ok;
  };
  c.getInformation = [this, real](HANDLE h, FILE_INFO_BY_HANDLE_CLASS cls, void* out, DWORD size) {
    // If the real call fails, FALSE comes back untouched; otherwise the file's recorded tag,
    // attributes, sizes and ids are laid over what was read.
    if (!real.getInformation(h, cls, out, size)) return FALSE;
    const auto id = id_of(h);
    std::lock_guard lock(mu_);
    if (!id) return TRUE;
    if (auto t = reparseTags_.find(*id); cls == FileAttributeTagInfo && t != reparseTags_.end()) {
      auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(out);
      tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      tag->ReparseTag = t->second;
    }
    if (auto a = cloudAttributes_.find(*id); a != cloudAttributes_.end()) {
      if (cls == FileAttributeTagInfo) static_cast<FILE_ATTRIBUTE_TAG_INFO*>(out)->FileAttributes |= a->second;
      if (cls == FileBasicInfo) static_cast<FILE_BASIC_INFO*>(out)->FileAttributes |= a->second;
    }
    // Walks the buffer entry by entry through NextEntryOffset until an entry has 0. Each entry's
    // id is the folder's volume with the entry's file id, so only records on that volume match.
    if (cls == FileIdBothDirectoryInfo || cls == FileIdExtdDirectoryInfo) {
      // The entries of files whose directory entry shows them late.
      auto* at = static_cast<char*>(out);
      for (;;) {
        DWORD next = 0;
        uint64_t index = 0;
        LARGE_INTEGER *written = nullptr, *length = nullptr, *allocated = nullptr;
        DWORD* attributes = nullptr;
        DWORD* reparseTag = nullptr;
        if (cls == FileIdBothDirectoryInfo) {
          auto* d = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(at);
          next = d->NextEntryOffset;
          index = static_cast<uint64_t>(d->FileId.QuadPart);
          written = &d->LastWriteTime;
          length = &d->EndOfFile;
          allocated = &d->AllocationSize;
          attributes = &d->FileAttributes;
          reparseTag = &d->EaSize;  // a reparse point's tag, in this listing
        } else {
          auto* d = reinterpret_cast<FILE_ID_EXTD_DIR_INFO*>(at);
          next = d->NextEntryOffset;
          // The extended listing's file id is 16 bytes; its first 8 are taken as the index.
          std::memcpy(&index, d->FileId.Identifier, 8);
          written = &d->LastWriteTime;
          length = &d->EndOfFile;
          allocated = &d->AllocationSize;
          attributes = &d->FileAttributes;
          reparseTag = &d->ReparsePointTag;
        }
        // A reparse point is listed with its tag.
        if (auto t = reparseTags_.find(Id{id->volume, index}); t != reparseTags_.end()) {
          *attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
          *reparseTag = t->second;
        }
        if (auto a = cloudAttributes_.find(Id{id->volume, index}); a != cloudAttributes_.end()) *attributes |= a->second;
        // A sparse file lists its recorded allocation in place of the real one.
        if (auto sp = sparse_.find(Id{id->volume, index}); sp != sparse_.end()) {
          *attributes |= FILE_ATTRIBUTE_SPARSE_FILE;
          allocated->QuadPart = static_cast<LONGLONG>(sp->second);
        }
        // A stale record overrides write time, size and allocation, and it is applied after the
        // sparse values, so it wins. Allocation is the size rounded up to 4096: 5000 bytes give
        // 8192, and 0 gives 0.
        if (auto st = stale_.find(Id{id->volume, index}); st != stale_.end()) {
          written->QuadPart = static_cast<LONGLONG>(st->second.lastWriteTime);
          length->QuadPart = static_cast<LONGLONG>(st->second.size);
          allocated->QuadPart = static_cast<LONGLONG>((st->second.size + 4095) / 4096 * 4096);
        }
        if (next == 0) break;
        at += next;
      }
    }
    if (cls == FileIdInfo) {
      auto* info = static_cast<FILE_ID_INFO*>(out);
      // Files in sharedIndex_ get one common low half and a high half that grows with their
      // position. Their 128-bit ids differ, while getByHandle gives all of them the same index.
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
  // Every parsed path is recorded. The hook runs after mu_ is released, so it may call this
  // object's locked methods.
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
  // A recorded device answers with its target followed by two terminating nulls and returns the
  // count including both. A 9-character target needs an 11-character buffer and returns 11; a
  // smaller buffer returns 0.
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
    // A recorded failure for the root wins over a recorded count; a count of n reports n items of
    // 1024 bytes each.
    if (auto f = binFails_.find(upper(root)); f != binFails_.end()) return f->second;
    if (auto n = binItems_.find(upper(root)); n != binItems_.end()) {
      info->i64NumItems = n->second;
      info->i64Size = n->second * 1024;
      return S_OK;
    }
    return real.queryRecycleBin(root, info);
  };
  c.listRecycleBin = [this, real](size_t most) -> std::optional<std::vector<platform::win32::BinEntry>> {
    std::unique_lock lock(mu_);
    // binListing_ has two levels: unset passes to the real call, set but empty means the
    // enumeration fails, and set with a vector is the listing.
    if (!binListing_) {
      lock.unlock();
      return real.listRecycleBin(most);
    }
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // Only a single-threaded apartment, main or not, gets the listing. A thread whose apartment
    // type cannot be read, or one in the multithreaded apartment, gets nullopt.
    if (FAILED(CoGetApartmentType(&type, &qualifier)) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA)) {
      return std::nullopt;
    }
    auto items = *binListing_;
    // Returns at most `most` entries, the first ones in listing order.
    if (items && items->size() > most) items->resize(most);
    return items;
  };
  // Never empties anything. A root with no recorded count, or a count of 0, gives E_UNEXPECTED;
  // any other count gives a sharing violation.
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
    // Rules are tried in the order they were added, and the first match wins. The hive must be
    // equal, the key must end with the rule's key end, and the value name must match; both text
    // tests ignore case.
    for (const RegRule& r : registry_) {
      if (r.hive == hive && ends_with(key, r.keyEnd) && upper(value) == upper(r.value)) return r.data;
    }
    return real.registryDword(hive, key, value);
  };
  c.processUser = [this, real]() -> std::optional<std::wstring> {
    std::lock_guard lock(mu_);
    ++userQueries_;
    // Once users() has been called, all three answers come from the recorded values, a nullopt
    // included; only this call is counted.
    return usersSet_ ? ownUser_ : real.processUser();
  };
  c.desktopUser = [this, real]() -> std::optional<std::wstring> {
    std::lock_guard lock(mu_);
    return usersSet_ ? desktopUser_ : real.desktopUser();
  };
  c.processElevated = [this, real]() -> std::optional<bool> {
    std::lock_guard lock(mu_);
    return usersSet_ ? elevated_ : real.processElevated();
  };
  c.getSecurityInfo = [this, real](HANDLE h, PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) -> DWORD {
    // A file with a recorded SDDL gets a descriptor built from it, with the owner and DACL
    // pointers pointing into that descriptor; other files get the real answer.
    std::optional<std::wstring> sddl;
    std::function<void(const std::wstring&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = onSecurityRead_;
      if (auto id = id_of(h)) {
        if (auto rule = security_.find(*id); rule != security_.end()) sddl = rule->second;
      }
    }
    DWORD answer = ERROR_SUCCESS;
    if (!sddl) {
      answer = real.getSecurityInfo(h, owner, dacl, descriptor);
    } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, descriptor, nullptr)) {
      answer = GetLastError();
    } else {
      BOOL present = FALSE, defaulted = FALSE;
      *owner = nullptr;
      *dacl = nullptr;
      GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
      GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
      if (!present) *dacl = nullptr;
    }
    // The hook runs after mu_ is released. It receives the handle's DOS path, or an empty string
    // when that path cannot be read or does not fit the buffer.
    if (hook) {
      wchar_t final[MAX_PATH * 2] = {};
      const DWORD n = GetFinalPathNameByHandleW(h, final, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      hook(n > 0 && n < MAX_PATH * 2 ? std::wstring(final, n) : std::wstring());
    }
    return answer;
  };
  c.setProtectedSecurityInfo = [this, real](HANDLE h, PSID owner, PACL dacl) -> DWORD {
    const auto id = id_of(h);
    {
      std::lock_guard lock(mu_);
      // Only a file with a recorded SDDL is written to the record: its new owner and DACL are
      // stored with the DACL marked protected. Other files go to the real call.
      if (!id || !security_.count(*id)) return real.setProtectedSecurityInfo(h, owner, dacl);
    }
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&sd, owner, FALSE);
    SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE);
    SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(&sd, SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
      return GetLastError();
    }
    std::lock_guard lock(mu_);
    security_[*id] = text;
    LocalFree(text);
    return ERROR_SUCCESS;
  };
  c.volumeBytes = [this, real](const wchar_t* root) -> std::optional<uint64_t> {
    std::lock_guard lock(mu_);
    if (auto v = volumeBytes_.find(upper(root)); v != volumeBytes_.end()) return v->second;
    return real.volumeBytes(root);
  };
  c.shellExecute = [this, real](SHELLEXECUTEINFOW* info) {
    {
      std::lock_guard lock(mu_);
      // With decline_elevation set, a runas request fails as if the user declined: hInstApp
      // reports access denied and the last error is ERROR_CANCELLED. Other verbs run for real.
      if (declineElevation_ && info->lpVerb && std::wstring_view(info->lpVerb) == L"runas") {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(SE_ERR_ACCESSDENIED));
        SetLastError(ERROR_CANCELLED);
        return FALSE;
      }
    }
    return real.shellExecute(info);
  };
  c.exitCode = [this, real](HANDLE process, DWORD* code) {
    {
      std::lock_guard lock(mu_);
      // Once exit_code_fails has been called, every exit-code query fails with that error.
      if (exitCodeError_) {
        SetLastError(*exitCodeError_);
        return FALSE;
      }
    }
    return real.exitCode(process, code);
  };
  shell_ = std::make_shared<ShellLog>();
  {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    // The folder name joins the process id with a counter shared by every object in the process,
    // so no two objects in running processes share a bin folder.
    static std::atomic<int> made{0};
    shell_->binFolder = std::wstring(temp) + L"velundra-documented-bin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++made);
    CreateDirectoryW(shell_->binFolder.c_str(), nullptr);
  }
  // The log is captured by value, so the lambda stays valid whatever happens to this object.
  c.createFileOperation = [log = shell_](IFileOperation** op) {
    auto* made = new DocumentedFileOperation(log);
    made->AddRef();  // the stand-in's own, as the shell's threads may hold one
    {
      std::lock_guard lock(log->mu);
      log->kept.push_back(made);
      ++log->made;
    }
    *op = made;
    return S_OK;
  };
  // The set stays in force until the destructor installs nullopt.
  platform::win32::install_calls(std::move(c));
}

// Restores the real calls first, then drops the kept operations so their destructors record sink
// releases. It then deletes every $R file the counter could have produced, clearing attributes so
// read-only ones can go, and removes the folder.
DocumentedWindows::~DocumentedWindows() {
  platform::win32::install_calls(std::nullopt);
  release_operations();
  for (int i = 1; i <= shell_->binItems; ++i) {
    const std::wstring item = shell_->binFolder + L"\\$R" + std::to_wstring(i);
    SetFileAttributesW(item.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(item.c_str());
  }
  RemoveDirectoryW(shell_->binFolder.c_str());
}

// Like id_of_path, but also drops stale delete marks, because the probe's handle may reuse a
// closed handle's number. Must be called without mu_ held.
std::optional<DocumentedWindows::Id> DocumentedWindows::id_by_name(const wchar_t* path) {
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  forget_handle(h);
  auto id = id_of(h);
  CloseHandle(h);
  return id;
}

void DocumentedWindows::forget_handle(HANDLE fresh) {
  if (fresh == INVALID_HANDLE_VALUE || fresh == nullptr) return;
  // A handle number handed out again: the handle that had it, a marking one among them,
  // was closed.
  std::lock_guard lock(mu_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Every mark whose handle equals the new one is erased, whatever file it was for.
    it = it->second == fresh ? pending_.erase(it) : std::next(it);
  }
}

// Tells whether a file is still delete-pending, and erases the mark when its handle now refers to
// no file or to another file.
bool DocumentedWindows::pending(const Id& id) {
  // Called with mu_ held.
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  // The handle that marked it, if still open on this file: closed, the file is gone.
  const auto still = id_of(it->second);
  if (still && still->volume == id.volume && still->index == id.index) return true;
  pending_.erase(it);
  return false;
}

void DocumentedWindows::shell_bin_capacity(uint64_t bytes) {
  std::lock_guard lock(shell_->mu);
  shell_->capacity = bytes;
}

// Like the getters after it, returns a copy taken under the log's lock, a snapshot while
// operations may still run on other threads.
std::vector<DWORD> DocumentedWindows::operation_flags() const {
  std::lock_guard lock(shell_->mu);
  return shell_->flags;
}

std::vector<HWND> DocumentedWindows::operation_owners() const {
  std::lock_guard lock(shell_->mu);
  return shell_->owners;
}

int DocumentedWindows::nuke_warnings() const {
  std::lock_guard lock(shell_->mu);
  return shell_->nukeWarnings;
}

std::vector<std::wstring> DocumentedWindows::destroyed() const {
  std::lock_guard lock(shell_->mu);
  return shell_->destroyed;
}

std::vector<std::wstring> DocumentedWindows::recycled() const {
  std::lock_guard lock(shell_->mu);
  return shell_->recycled;
}

int DocumentedWindows::operations_made() const {
  std::lock_guard lock(shell_->mu);
  return shell_->made;
}

// The operations are released outside the log's lock because an operation's destructor takes that
// lock. The returned values cover only operations destroyed here; one the caller still holds stays
// alive and reports nothing.
std::vector<ULONG> DocumentedWindows::release_operations() {
  std::vector<IFileOperation*> kept;
  {
    std::lock_guard lock(shell_->mu);
    kept.swap(shell_->kept);
    shell_->sinkReleases.clear();
  }
  for (IFileOperation* op : kept) op->Release();
  std::lock_guard lock(shell_->mu);
  return shell_->sinkReleases;
}

void DocumentedWindows::deny_write_attributes(const std::string& path) {
  // As with every setter that names a path, the identity is looked up now; a missing file throws
  // and records nothing.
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

// Tags the file as a cloud reparse point, adds the given attributes to what it reports, and lists
// it as sparse with the given allocation.
void DocumentedWindows::cloud_file(const std::string& path, DWORD attributes, uint64_t allocated) {
  reparse_point(path, kCloudTag);
  const auto id = id_of_path(to_wide(path).c_str());
  std::lock_guard lock(mu_);
  cloudAttributes_[*id] = attributes;
  sparse_[*id] = allocated;
}

void DocumentedWindows::junction(const std::string& folder) { reparse_point(folder, IO_REPARSE_TAG_MOUNT_POINT); }

// Files get positions 1, 2, and so on in the order given. If a path is missing, the files before
// it stay recorded.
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

void DocumentedWindows::bin_listing(std::vector<platform::win32::BinEntry> items) {
  std::lock_guard lock(mu_);
  binListing_ = std::optional<std::vector<platform::win32::BinEntry>>(std::move(items));
}

// Sets the listing to a present but empty value, which listRecycleBin answers as a failed
// enumeration.
void DocumentedWindows::bin_listing_fails() {
  std::lock_guard lock(mu_);
  binListing_ = std::optional<std::vector<platform::win32::BinEntry>>();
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

void DocumentedWindows::users(const std::optional<std::wstring>& own, const std::optional<std::wstring>& desktop,
                              std::optional<bool> elevated) {
  std::lock_guard lock(mu_);
  usersSet_ = true;
  ownUser_ = own;
  desktopUser_ = desktop;
  elevated_ = elevated;
}

int DocumentedWindows::user_queries() const {
  std::lock_guard lock(mu_);
  return userQueries_;
}

void DocumentedWindows::security(const std::string& path, const std::wstring& sddl) {
  const auto id = id_of_path(to_wide(path).c_str());
  if (!id) throw std::runtime_error("no such file: " + path);
  std::lock_guard lock(mu_);
  security_[*id] = sddl;
}

// Gives nullopt both when the path cannot be opened and when no security is recorded for it.
std::optional<std::wstring> DocumentedWindows::security_of(const std::string& path) const {
  const auto id = id_of_path(to_wide(path).c_str());
  std::lock_guard lock(mu_);
  if (!id) return std::nullopt;
  auto it = security_.find(*id);
  if (it == security_.end()) return std::nullopt;
  return it->second;
}

void DocumentedWindows::default_owner(const std::wstring& sid) {
  std::lock_guard lock(mu_);
  defaultOwner_ = sid;
}

// Only directory listings show the recorded time and size; other calls still return the real ones.
void DocumentedWindows::stale_listing(const std::string& path, uint64_t lastWriteTime, uint64_t size) {
  const auto id = id_of_path(to_wide(path).c_str());
  if (!id) throw std::runtime_error("no such file: " + path);
  std::lock_guard lock(mu_);
  stale_[*id] = Stale{lastWriteTime, size};
}

void DocumentedWindows::sparse_listing(const std::string& path, uint64_t allocated) {
  const auto id = id_of_path(to_wide(path).c_str());
  if (!id) throw std::runtime_error("no such file: " + path);
  std::lock_guard lock(mu_);
  sparse_[*id] = allocated;
}

// Called with mu_ held. An explicit descriptor in the attributes is recorded as its owner-and-DACL
// SDDL. With none, and no default owner, the file gets no record and the real security applies.
std::optional<std::wstring> DocumentedWindows::new_file_security(const std::optional<Id>& parent,
                                                                  const SECURITY_ATTRIBUTES* attributes) {
  if (attributes && attributes->lpSecurityDescriptor) {
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(attributes->lpSecurityDescriptor, SDDL_REVISION_1,
                                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
      return std::nullopt;
    }
    std::wstring sddl(text);
    LocalFree(text);
    return sddl;
  }
  if (!defaultOwner_) return std::nullopt;
  // The folder's entries that pass on to files, as inherited entries of the new file.
  std::wstring dacl = L"D:";
  if (parent) {
    if (auto rule = security_.find(*parent); rule != security_.end()) {
      PSECURITY_DESCRIPTOR sd = nullptr;
      if (ConvertStringSecurityDescriptorToSecurityDescriptorW(rule->second.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL list = nullptr;
        GetSecurityDescriptorDacl(sd, &present, &list, &defaulted);
        ACL_SIZE_INFORMATION info{};
        if (present && list && GetAclInformation(list, &info, sizeof info, AclSizeInformation)) {
          for (DWORD i = 0; i < info.AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(list, i, &ace)) continue;
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || !(header->AceFlags & OBJECT_INHERIT_ACE)) continue;
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            LPWSTR sid = nullptr;
            if (!ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) continue;
            wchar_t mask[16];
            swprintf(mask, 16, L"0x%lx", static_cast<unsigned long>(allowed->Mask));
            dacl += std::wstring(L"(A;ID;") + mask + L";;;" + sid + L")";
            LocalFree(sid);
          }
        }
        LocalFree(sd);
      }
    }
  }
  return L"O:" + *defaultOwner_ + dacl;
}

void DocumentedWindows::on_security_read(std::function<void(const std::wstring&)> hook) {
  std::lock_guard lock(mu_);
  onSecurityRead_ = std::move(hook);
}

void DocumentedWindows::volume_bytes(const std::string& root, uint64_t bytes) {
  std::lock_guard lock(mu_);
  volumeBytes_[upper(std::wstring(root.begin(), root.end()))] = bytes;
}

void DocumentedWindows::decline_elevation() {
  std::lock_guard lock(mu_);
  declineElevation_ = true;
}

void DocumentedWindows::exit_code_fails(DWORD error) {
  std::lock_guard lock(mu_);
  exitCodeError_ = error;
}

}  // namespace velundra::test
