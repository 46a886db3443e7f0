// The data-file calls of the Win32 file system against the Wine machine: a new file made
// only where nothing has the name, a bounded read of plain files only, and the folder that
// only administrators may change, its owner and access list set and read back.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "win32/support/scratch.hpp"

namespace velundra::platform {
namespace {

using test::Scratch;

// Whether the object is administrators' alone; a failure to tell counts as not.
bool admin_only(const std::string& path) {
  auto r = fs().is_admin_only(path);
  EXPECT_TRUE(r.ok()) << path << ": " << r.error().text();
  return r.ok() && *r;
}

TEST(Win32DataFiles, ANewFileIsMadeOnlyWhereNothingHasTheName) {
  Scratch s;
  const std::string file = s.path("settings.1f2e.tmp");
  auto made = fs().write_new_file(file, "{}", true);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(*made, *fs().file_id(file)) << "the identity of the file it made";
  auto again = fs().write_new_file(file, "other", false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, winerr::kFileExists);
  EXPECT_EQ(*fs().read_file(file), "{}");
  ASSERT_TRUE(fs().create_dirs(s.path("a folder")).ok());
  EXPECT_FALSE(fs().write_new_file(s.path("a folder"), "x", false).ok());
}

TEST(Win32DataFiles, APlainFileIsReadWithinItsBoundAndNothingElseIsRead) {
  Scratch s;
  const std::string file = s.path("usage.json");
  ASSERT_TRUE(fs().write_file(file, std::string(100, 'x'), false).ok());
  EXPECT_EQ(fs().read_plain_file(file, 100)->size(), 100u);
  EXPECT_EQ(fs().read_plain_file(file, 99).error().code, winerr::kFileTooLarge);
  EXPECT_EQ(fs().read_plain_file(s.path("missing.json"), 100).error().kind, ErrorKind::NotFound);
  EXPECT_FALSE(fs().read_plain_file(s.root(), 100).ok()) << "a folder";
  // A console device by its name is no file on a disk.
  EXPECT_FALSE(fs().read_plain_file("\\\\.\\CONIN$", 100).ok());
}

// The owner and list the folder is made with, read back through the system's own call; a
// list that lets Users write is refused, and such a folder is not taken over.
TEST(Win32DataFiles, TheAdministratorsFolderIsSetAndCheckedByItsOwnerAndList) {
  Scratch s;
  const std::string folder = s.path("ProgramData\\com.velundra.cleaner");
  auto made = fs().make_admin_only_dir(folder);
  if (!made.ok() && made.error().code == ERROR_PRIVILEGE_NOT_HELD) {
    GTEST_SKIP() << "this account may not make Administrators the owner: " << made.error().text();
  }
  ASSERT_TRUE(made.ok()) << made.error().text();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring wide = win32::long_path(folder);
  ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  const bool ownerKept = IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  LocalFree(sd);
  // Wine 8 answers success and keeps neither the owner nor the list where its drive holds
  // no security descriptors: it reads back the owner of the host file.
  if (!ownerKept) GTEST_SKIP() << "this system does not keep the owner it was given (Wine 8 on this drive)";
  EXPECT_TRUE(admin_only(folder));
  // A file made inside takes the folder's list.
  const std::string file = folder + "\\startup-backups.json";
  ASSERT_TRUE(fs().write_new_file(file, "{}", true).ok());
  EXPECT_TRUE(admin_only(file));
  // A folder whose list lets Users write is never taken over: it is refused as it is.
  PSECURITY_DESCRIPTOR loose = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;BU)(A;OICI;FA;;;BA)",
                                                                   SDDL_REVISION_1, &loose, nullptr));
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorDacl(loose, &present, &dacl, &defaulted));
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(loose);
  EXPECT_FALSE(admin_only(folder)) << "Users may write";
  EXPECT_EQ(test::error_code(fs().make_admin_only_dir(folder)), static_cast<uint32_t>(ERROR_INVALID_OWNER));
  EXPECT_FALSE(admin_only(folder));
}

}  // namespace
}  // namespace velundra::platform
