/*
 * Creates, looks for and deletes a small marker file. Each of the three public functions first
 * opens the marker's folder through one shared helper and then works on the base name inside that
 * folder, so no state is kept between calls.
 */
#include "update/windows/zarvoupdate/selfupdate/marker.h"

#include <string>
#include <vector>

#include "pkg/file/fsutil/trusted.h"
#include "pkg/file/sharedfolder/sharedfolder.h"
#include "pkg/logger/logger.h"
#include "platform/folder.h"
#include "platform/security.h"
#include "platform/win32_error.h"

namespace selfupdate {
namespace {

namespace fs = platform::fs;
namespace sec = platform::security;

// The content of the marker: the install started by the bootstrapper is a
// self-update.
constexpr std::string_view kMarkerContent = "self";

// The marker's folder, the brand's, taken back first by a run as SYSTEM or
// elevated.
errors::Result<fs::Folder> OpenFolderOf(const localpath::LPath& marker) {
  return sharedfolder::UseBrandFolder(marker.MustDir());
}

}  // namespace

errors::Status WriteMarker(const localpath::LPath& marker) {
  ZARVO_ASSIGN_OR_RETURN(auto folder, OpenFolderOf(marker));
  const std::string name = marker.Base();
  ZARVO_RETURN_IF_ERROR(folder.RemoveTree(name));
  const std::vector<std::string> all{sec::kSidLocalSystem, sec::kSidAdministrators, sec::kSidUsers};
  const auto record = sec::AllowOnly("", all, all, false);
  ZARVO_ASSIGN_OR_RETURN(auto file,
                         folder.OpenFile(name, fs::kWrite | fs::kCreate | fs::kExclusive, fs::kAttributeNormal, &record));
  auto written = file.Write(kMarkerContent);
  // Close runs even after a failed write, but its error is taken over only when the write
  // succeeded, so the first error is the one returned.
  if (auto closed = file.Close(); written && !closed) written = closed;
  // IsSelfUpdateMarked never reads the content, so a half-written file left here could still count
  // as a marker.
  if (!written) (void)folder.Remove(name);
  return written;
}

bool IsSelfUpdateMarked(const localpath::LPath& marker) {
  auto folder = OpenFolderOf(marker);
  // A failed folder open becomes a file error, so one check below covers a missing folder and a
  // missing file alike.
  errors::Result<platform::fs::File> file =
      folder ? fsutil::OpenTrustedFile(*folder, marker.Base()) : errors::Fail(folder.error());
  if (file) return true;
  if (!platform::IsNotExist(file.error())) logger::Printf("Ignoring self-update marker {}: {}", marker, file.error());
  return false;
}

errors::Status RemoveMarker(const localpath::LPath& marker) {
  ZARVO_ASSIGN_OR_RETURN(auto folder, OpenFolderOf(marker));
  return folder.Remove(marker.Base());
}

}  // namespace selfupdate
