// Every profile's brand folder under AppData\Roaming.
#include <cctype>
#include <optional>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "update/windows/zarvoupdate/client/globals.h"
#include "update/windows/zarvoupdate/uninstall/internal.h"
#include "update/windows/zarvoupdate/uninstall/uninstall.h"
#include "whitelabels/current.h"

namespace uninstall {
namespace {

using localpath::LPath;

bool isPlainName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The first of `folders` below `profile` (each inside the one before) that
// is a link; nullopt when none is. A folder that cannot be looked at is no
// link: what lies below it cannot be reached either.
std::optional<LPath> linkOnTheWay(const LPath& profile, std::initializer_list<std::string_view> folders) {
  LPath path = profile;
  for (std::string_view folder : folders) {
    path = path.Join(folder);
    auto info = platform::fs::Lstat(path.ToFilesystemPath());
    if (info && files::IsLinkEntry(*info)) return path;
  }
  return std::nullopt;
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
  auto entries = files::ReadDir(folders->profiles);
  if (!entries) {
    logger::Printf("Could not read {} {}", entries.error(), folders->profiles);
    return;
  }
  for (const platform::fs::FileInfo& entry : *entries) {
    // A link in the profiles folder is not a profile: whoever planted it
    // chose where it leads.
    if (!entry.IsDir() || files::IsLinkEntry(entry)) continue;
    const LPath profile = folders->profiles.Join(entry.name);
    const LPath path = profile.Join({folders->appdata, folders->roaming, brand_folder});
    if (auto link = linkOnTheWay(profile, {folders->appdata, folders->roaming})) {
      logger::Printf("Skipping {}: {} is a link", path, *link);
      continue;
    }
    (void)files::RemoveAll(path);
    if (auto scheduled = fsutil::RemoveFolderOnNextReboot(path); !scheduled) {
      logger::Printf("Unable to set appdata to delete on next reboot {}", scheduled.error());
    } else {
      logger::Printf("Scheduled {} for deletion on reboot", path);
    }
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
