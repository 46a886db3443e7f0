// Host error numbers as the Windows error numbers a Windows machine would report.
#pragma once

#include <cerrno>

#include "platform/platform.hpp"

namespace velundra::platform::standin {

// Maps a host errno to the Windows error a Windows machine would report for the same failure. Any
// errno not listed, including 0, becomes the generic I/O device error.
inline OsError from_errno(int e) {
  switch (e) {
    case ENOENT:
      return os_error(winerr::kFileNotFound);
    case ENOTDIR:
      return os_error(winerr::kPathNotFound);
    // A permission refusal, a folder where a file was expected and a read-only filesystem all
    // collapse to access denied.
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return os_error(winerr::kAccessDenied);
    case ENOTEMPTY:
      return os_error(winerr::kDirNotEmpty);
    case EEXIST:
      return os_error(winerr::kAlreadyExists);
    case ENOSPC:
    case EDQUOT:
      return os_error(winerr::kDiskFull);
    case EBUSY:
    case ETXTBSY:
      return os_error(winerr::kSharingViolation);
    case ELOOP:
      return os_error(winerr::kCantAccessFile);
    case ENAMETOOLONG:
    case EILSEQ:
      return os_error(winerr::kInvalidName);
    // A rename or link across host filesystems reads as not supported.
    case EXDEV:
      return os_error(winerr::kNotSupported);
    default:
      return os_error(winerr::kIoDevice);
  }
}

}  // namespace velundra::platform::standin
