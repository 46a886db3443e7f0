// The system folders of a user "me" on drive C, as a Windows machine reports them.
#pragma once

#include <string>

#include "app/system_folders.hpp"

namespace velundra::test {

inline SystemFolders user_folders(const std::string& user = "me", const std::string& drive = "C:") {
  SystemFolders f;
  f.systemDrive = drive;
  f.windowsDir = "C:\\Windows";
  f.userProfile = "C:\\Users\\" + user;
  f.localAppData = f.userProfile + "\\AppData\\Local";
  f.roamingAppData = f.userProfile + "\\AppData\\Roaming";
  f.programData = "C:\\ProgramData";
  f.programFiles = "C:\\Program Files";
  f.programFilesX86 = "C:\\Program Files (x86)";
  return f;
}

}  // namespace velundra::test
