// Every profile's brand folder under AppData\Roaming: deleted by handle now,
// as far as it goes. Nothing in a profile is left for the boot: its user
// could by then have put a junction where a scheduled path leads.
#include <cctype>

#include <fmt/format.h>

#include "pkg/file/fsutil/foldertree.h"
#include "pkg/logger/logger.h"
#include "platform/folder.h"
#include "platform/win32_error.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/uninstall/internal.h"
#include "update/windows/zarvoupdate/uninstall/uninstall.h"
#include "whitelabels/current.h"

namespace uninstall {
namespace {

using localpath::LPath;
namespace fs = platform::fs;

bool isPlainName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

bool isLinkMet(const errors::Error& error) { return error.Code() == fs::kErrorReparsePointEncountered; }

// The line for a profile whose brand folder could not be reached: `folder`
// (on the way to `path`) could not be opened.
void logUnreachable(const LPath& path, const LPath& folder, const errors::Error& error) {
  if (isLinkMet(error)) {
    logger::Printf("Skipping {}: {} is a link", path, folder);
  } else {
    logger::Printf("Unable to set appdata to delete on next reboot {}", error);
  }
}

// Deletes <profile>\<AppData>\<Roaming>\<brand_folder> of the opened
// `profile` (at `profile_path`) and logs what stays.
void removeBrandFolderOf(const fs::Folder& profile, const LPath& profile_path, const UsersAppdata& folders,
                         std::string_view brand_folder) {
  const LPath appdata_path = profile_path.Join(folders.appdata);
  const LPath roaming_path = appdata_path.Join(folders.roaming);
  const LPath path = roaming_path.Join(brand_folder);
  auto appdata = profile.OpenFolder(folders.appdata);
  if (!appdata) return logUnreachable(path, appdata_path, appdata.error());
  auto roaming = appdata->OpenFolder(folders.roaming);
  if (!roaming) return logUnreachable(path, roaming_path, roaming.error());

  const std::vector<fsutil::LeftBehind> left = fsutil::RemoveTreeGoingOn(*roaming, brand_folder);
  if (left.empty()) {
    // Nothing is left to delete at boot.
    logger::Printf("Unable to set appdata to delete on next reboot {}",
                   platform::Win32Error(platform::kErrorFileNotFound).Wrap(path.String()));
    return;
  }
  logger::Printf("Unable to set appdata to delete on next reboot {}",
                 left.front().why.Wrap(fmt::format("{} is not deleted at boot, as it lies in a user's profile; "
                                                   "{} entries stay",
                                                   path, left.size())));
}

}  // namespace

errors::Result<UsersAppdata> getUsersAppdata(const users::WindowsUser& user) {
  const std::vector<std::string> parts = user.appdata.Components();
  auto refuse = [&](std::string_view reason) {
    return errors::Failf("cannot form the profiles folder of {}: {}", user.appdata.Raw(), reason);
  };
  if (parts.size() < 4) return refuse("fewer than four components");
  UsersAppdata out{{}, parts[parts.size() - 2], parts.back()};
  if (!isPlainName(out.appdata) || !isPlainName(out.roaming)) return refuse("no AppData or Roaming folder name");

  std::string profiles;
  for (std::size_t i = 0; i + 3 < parts.size(); ++i) {
    if (parts[i] == "." || parts[i] == "..") return refuse("relative component");
    // Only a share path begins with empty components (its two slashes).
    if (parts[i].empty() && !(i < 2 && parts[0].empty())) return refuse("empty component");
    if (i > 0) profiles += '\\';
    profiles += parts[i];
  }
  const std::string& first = parts[0];
  const bool on_drive = first.size() == 2 && std::isalpha(static_cast<unsigned char>(first[0])) && first[1] == ':';
  if (!on_drive && !profiles.starts_with("\\\\")) return refuse("neither on a drive nor on a share");
  out.profiles = localpath::NewFromAbsolute(profiles);
  if (!out.profiles.Dir()) return refuse("the profiles folder would be a drive root");
  return out;
}

void removeAppdataOf(const users::WindowsUser& user, std::string_view brand_folder) {
  auto folders = getUsersAppdata(user);
  if (!folders) {
    logger::Printf("Unable to find the profiles folder => {}", folders.error());
    return;
  }
  auto profiles = fs::Folder::Open(folders->profiles.String());
  auto entries = [&]() -> errors::Result<std::vector<fs::FileInfo>> {
    if (!profiles) return errors::Fail(profiles.error());
    return profiles->List();
  }();
  if (!entries) {
    logger::Printf("Could not read {} {}", entries.error(), folders->profiles);
    return;
  }
  for (const fs::FileInfo& entry : *entries) {
    // A link in the profiles folder is not a profile: whoever planted it
    // chose where it leads.
    if (!entry.IsDir()) continue;
    const LPath profile_path = folders->profiles.Join(entry.name);
    auto profile = profiles->OpenFolder(entry.name);
    if (!profile) {
      // Turned into a link since the listing: no profile either.
      if (!isLinkMet(profile.error())) {
        logger::Printf("Unable to set appdata to delete on next reboot {}", profile.error());
      }
      continue;
    }
    removeBrandFolderOf(*profile, profile_path, *folders, brand_folder);
  }
}

void RemoveAppdata() {
  const auto user = client::WindowsUser();
  if (!user) {
    logger::Print("Unable to find the profiles folder => no user");
    return;
  }
  removeAppdataOf(*user, whitelabels::CurrentConfig().DataFolderName());
}

}  // namespace uninstall
