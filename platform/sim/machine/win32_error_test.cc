// System messages, errno mapping and the error kinds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "machine/host_error.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

// Compares a sample of table rows word for word. The last row, 99999, is not in the table and
// takes the fallback with the number.
TEST(Win32Error, SystemMessagesAreWindowsOwnTexts) {
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {32, "The process cannot access the file because it is being used by another process."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {112, "There is not enough space on the disk."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {145, "The directory is not empty."},
      {183, "Cannot create a file when that file already exists."},
      {267, "The directory name is invalid."},
      {4390, "The file or directory is not a reparse point."},
      {1060, "The specified service does not exist as an installed service."},
      {1223, "The operation was canceled by the user."},
      {99999, "Win32 error 99999"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed code
  // tells which row failed.
  for (const auto& [code, text] : cases) EXPECT_EQ(SystemMessage(code), text) << code;
}

TEST(Win32Error, ErrorsCarryTheirCodeAndTheFileOperationForm) {
  auto e = Win32PathError("open", "\\\\?\\C:\\x", kErrorFileNotFound);
  EXPECT_EQ(e.Message(), "open \\\\?\\C:\\x: The system cannot find the file specified.");
  EXPECT_EQ(e.Code(), kErrorFileNotFound);
  EXPECT_EQ(Win32Error(kErrorAccessDenied).Message(), "Access is denied.");
}

// Two wrappers lie over the coded error, so the kind has to be found through the chain. The
// negative checks make sure that one code does not satisfy several kinds.
TEST(Win32Error, KindsAreFoundThroughWrapping) {
  auto wrapped = Win32Error(kErrorPathNotFound).Wrap("Open").Wrap("copy");
  EXPECT_TRUE(IsNotExist(wrapped));
  EXPECT_FALSE(IsPermission(wrapped));
  EXPECT_FALSE(IsExist(wrapped));
  EXPECT_TRUE(IsNotExist(Win32Error(kErrorFileNotFound)));
  // WrapAs, too, has to leave the code within reach of the kind checks.
  EXPECT_TRUE(IsExist(Win32Error(kErrorFileExists).WrapAs("MoveFileEx failed")));
  EXPECT_TRUE(IsExist(Win32Error(kErrorAlreadyExists)));
  EXPECT_TRUE(IsPermission(Win32PathError("open", "C:\\x", kErrorAccessDenied).Wrap("Create")));
  EXPECT_FALSE(IsExist(errors::Error("The file exists."))) << "the text alone carries no code";
}

// No host call fails here: each errno is passed in by hand with a host path. The path matters for
// ENOENT, where the same errno gives file-not-found when the parent folder exists and
// path-not-found when it does not. The test therefore relies on the temp folder having no
// "missing-parent" entry.
TEST(Win32Error, HostErrnoBecomesTheWin32CodeNeverTheHostText) {
  auto dir = std::filesystem::temp_directory_path();
  const std::tuple<int, std::filesystem::path, std::uint32_t> cases[] = {
      {ENOENT, dir / "missing", kErrorFileNotFound},
      {ENOENT, dir / "missing-parent" / "x", kErrorPathNotFound},
      {ENOTDIR, dir / "x", kErrorPathNotFound},
      {EACCES, dir / "x", kErrorAccessDenied},
      {EPERM, dir / "x", kErrorAccessDenied},
      {EISDIR, dir / "x", kErrorAccessDenied},
      {EEXIST, dir / "x", kErrorAlreadyExists},
      {ENOTEMPTY, dir / "x", kErrorDirNotEmpty},
      {ENOSPC, dir / "x", kErrorDiskFull},
      {EXDEV, dir / "x", kErrorNotSameDevice},
      {ELOOP, dir / "x", 1921},
  };
  for (const auto& [err, host, code] : cases) {
    auto e = sim::HostPathError("open", "C:\\x", err, host);
    EXPECT_EQ(e.Code(), code) << err;
    // The host's own wording for the errno must not appear anywhere in the message, which would
    // otherwise differ from what Windows shows.
    EXPECT_EQ(e.Message().find(std::strerror(err)), std::string::npos) << e.Message();
  }
  // EPROTO ends up as the general device failure, whose text is the table's entry for 31.
  EXPECT_EQ(SystemMessage(sim::Win32FromErrno(EPROTO)), "A device attached to the system is not functioning.");
}

}  // namespace
}  // namespace platform
