// The administrators' folder for the machine's records, held by a second process as a
// standard user may hold it: no such handle blocks reading, locking or writing the records.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/data_file.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "win32/support/documented_windows.hpp"
#include "win32/support/scratch.hpp"

namespace velundra::platform {
namespace {

using test::DocumentedWindows;
using test::Scratch;

// What an earlier copy granted Users on the folder: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
constexpr DWORD kEarlierUsersRights = 0x1200a9;
constexpr const wchar_t* kEarlierFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x1200a9;;;BU)";
constexpr const wchar_t* kFileSddl = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// A second process that holds `path` with the access and share mode given, until it ends.
class Holder {
 public:
  Holder(const std::string& path, DWORD access, DWORD share, const std::string& signal) {
    std::remove(signal.c_str());
    wchar_t numbers[64];
    std::swprintf(numbers, 64, L" %lx %lx ", access, share);
    std::wstring cmd = L"\"" + test::to_wide(VELUNDRA_TEST_CHILD).substr(4) + L"\" hold \"" + test::to_wide(path) + L"\"" +
                       numbers + L"\"" + test::to_wide(signal) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi_)) {
      state_ = "not started";
      return;
    }
    // Its own word that it holds the handle (or why not), or its end.
    for (;;) {
      std::ifstream in(signal);
      if (std::getline(in, state_)) break;
      if (WaitForSingleObject(pi_.hProcess, 20) == WAIT_OBJECT_0) {
        std::ifstream last(signal);
        if (!std::getline(last, state_)) state_ = "ended";
        break;
      }
    }
  }
  ~Holder() {
    if (!pi_.hProcess) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, INFINITE);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  const std::string& state() const { return state_; }

 private:
  PROCESS_INFORMATION pi_{};
  std::string state_;
};

// Each right of a mask alone, and all of them together.
std::vector<DWORD> modes_of(DWORD mask) {
  std::vector<DWORD> out;
  for (DWORD bit = 1; bit != 0; bit <<= 1) {
    if (mask & bit) out.push_back(bit);
  }
  out.push_back(mask);
  return out;
}

// Users' rights on the folder as the program makes it.
DWORD users_rights_of_new_folder() {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::kAdminOnlyFolderSddl, SDDL_REVISION_1, &sd, nullptr)) {
    return ~0u;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD mask = 0;
  if (GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && dacl) {
    ACL_SIZE_INFORMATION info{};
    GetAclInformation(dacl, &info, sizeof info, AclSizeInformation);
    for (DWORD i = 0; i < info.AceCount; ++i) {
      void* ace = nullptr;
      if (GetAce(dacl, i, &ace) && IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, WinBuiltinUsersSid)) {
        mask |= static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
      }
    }
  }
  LocalFree(sd);
  return mask;
}

// A user may open the folder with any right its list grants Users, with share mode 0 (the
// share mode that refuses the most); where that list lets Users list the folder, also each
// file in it with FILE_READ_ATTRIBUTES alone, which FILE_LIST_DIRECTORY on the folder grants
// whatever the file's own list says (MS-FSA 2.1.5.1.2.1). Only an open that asks for data,
// execute or delete access is checked against the share modes of the handles open already,
// and only such a handle restricts others by its share mode ("Creating and Opening Files",
// the sharing table): the program opens the folder with none of them, and the folder it
// makes grants Users none of them and no listing, so no handle of a user refuses the
// records' read, their lock or their write.
TEST(AdminRecordsSharing, NoHandleAStandardUserMayHoldBlocksTheRecords) {
  ASSERT_EQ(users_rights_of_new_folder(), win32::kUsersMayOpen);
  constexpr DWORD kSharing = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | DELETE;
  EXPECT_EQ(win32::kUsersMayOpen & kSharing, 0u) << "the folder grants Users nothing a sharing check uses";
  struct Case {
    const char* what;
    const wchar_t* folderSddl;
    DWORD usersRights;
    bool written;  // the write is checked too
  };
  const Case cases[] = {
      {"the folder as the program makes it", win32::kAdminOnlyFolderSddl, win32::kUsersMayOpen, true},
      // An earlier copy's folder lets Users list it: the read and the lock ask for nothing
      // a listing handle refuses; a replace there opens the folder to add a file, which a
      // listing handle without FILE_SHARE_WRITE may refuse, and a file with a handle open
      // is not replaced (MS-FSA 2.1.5.14.11), so neither is asked of it.
      {"a folder an earlier copy made", kEarlierFolderSddl, kEarlierUsersRights, false},
  };
  for (const Case& c : cases) {
    Scratch s;
    const std::string folder = s.path("ProgramData\\com.velundra.cleaner");
    const std::string records = folder + "\\startup-backups.json";
    const std::string lock = data_file_lock_path(records);
    s.write("ProgramData\\com.velundra.cleaner\\startup-backups.json", "{\"entries\": []}");
    s.write("ProgramData\\com.velundra.cleaner\\startup-backups.lock", "");
    ASSERT_EQ(lock, folder + "\\startup-backups.lock");
    DocumentedWindows windows;
    windows.security(folder, c.folderSddl);
    windows.security(records, kFileSddl);
    windows.security(lock, kFileSddl);
    struct Hold {
      std::string path;
      DWORD access;
    };
    std::vector<Hold> holds;
    for (DWORD mode : modes_of(c.usersRights)) holds.push_back({folder, mode});
    // The files only by a user who may list the folder.
    if (c.usersRights & FILE_LIST_DIRECTORY) {
      holds.push_back({records, FILE_READ_ATTRIBUTES});
      holds.push_back({lock, FILE_READ_ATTRIBUTES});
    }
    for (const Hold& h : holds) {
      const std::string what = std::string(c.what) + ", " + h.path + " held with 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lx", h.access);
        return std::string(hex);
      }() + " sharing nothing";
      Holder holder(h.path, h.access, 0, s.path("held.txt"));
      ASSERT_EQ(holder.state(), "held") << what;
      {
        auto locked = lock_data_file_only(records);
        ASSERT_TRUE(locked.ok()) << what << ": " << locked.error().text();
        auto read = fs().read_admin_only_file(records, 1 << 20);
        ASSERT_TRUE(read.ok()) << what << ": " << read.error().text();
        EXPECT_TRUE(read->trusted) << what;
        EXPECT_EQ(read->bytes, "{\"entries\": []}") << what;
        if (c.written) {
          auto written = write_data_file_bytes(records, "{\"entries\": []}");
          EXPECT_TRUE(written.ok()) << what << ": " << written.error().text();
          // The new file is given the list the program gives it, as the stand-in keeps
          // lists by a file's identity.
          windows.security(records, kFileSddl);
        }
      }
    }
    // The check can fail: a handle that shares nothing and asks for what the program's
    // earlier read asked (FILE_TRAVERSE takes part in sharing checks, being FILE_EXECUTE)
    // is refused while a listing handle sharing nothing is held.
    Holder lister(folder, FILE_LIST_DIRECTORY, 0, s.path("lister.txt"));
    ASSERT_EQ(lister.state(), "held");
    Holder traverser(folder, FILE_TRAVERSE | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, s.path("traverser.txt"));
    EXPECT_EQ(traverser.state(), "failed 32") << "ERROR_SHARING_VIOLATION";
  }
}

}  // namespace
}  // namespace velundra::platform
