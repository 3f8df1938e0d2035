// The brand operations that name folders (they need the path packages).
#include <string>

#include "pkg/logger/logger.h"
#include "pkg/path/files/files.h"
#include "pkg/path/localpath/localpath.h"
#include "pkg/path/systempath/systempath.h"
#include "platform/env.h"
#include "platform/win32_error.h"
#include "whitelabels/whitelabel.h"

namespace whitelabels {
namespace {

// Fixed bundle paths of the old application on the other desktop platform,
// for the brands whose bundle is not named after Name.
std::string OldBundlePath(const WhitelabelConfig& c) {
  if (c.id == "zarvocloud") return "/Applications/ZarvoWorld.app";
  if (c.id == "olvastro") return "/Applications/Olvastro Cloud.app";
  if (c.id == "grondelsky") return "/Applications/MoboSafe.app";
  return fmt::format("/Applications/{}.app", c.name);
}

// False only when a file-information query says the path does not exist.
bool MayExist(const localpath::LPath& path) {
  errors::Result<platform::fs::FileInfo> info = ::files::Stat(path);
  return info.has_value() || !platform::IsNotExist(info.error());
}

}  // namespace

errors::Result<localpath::LPath> Whitelabel::AppDataPath() const {
  ZARVO_ASSIGN_OR_RETURN(localpath::LPath app_data, systempath::AppData());
  return app_data.Join(DataFolderName());
}

localpath::LPath Whitelabel::ProgramDataPath() const {
  errors::Result<localpath::LPath> program_data = systempath::ProgramData();
  if (!program_data) return {};
  return program_data->Join(DataFolderName());
}

localpath::LPath WhitelabelOldDesktopData::OldAppBundlePath() const {
  return localpath::NewFromAbsolute(OldBundlePath(checked()));
}

errors::Result<localpath::LPath> WhitelabelOldDesktopData::OldAppDataPath() const {
  const WhitelabelConfig& c = checked();
  std::optional<std::string> profile = platform::Getenv("USERPROFILE");
  if (!profile || profile->empty()) {
    errors::Error error("%USERPROFILE% is not defined");
    logger::Printf("warning: could not find home directory: {}", error);
    return errors::Fail(std::move(error));
  }
  localpath::LPath home = localpath::NewFromAbsolute(*profile);
  std::string app = OldApplicationName();

  localpath::LPath roaming = home.Join({"AppData/Roaming", c.old_organization_name, app});
  if (MayExist(roaming)) return roaming;
  localpath::LPath local = home.Join({"AppData/Local", c.old_organization_name, app});
  if (MayExist(local)) return local;
  return errors::Fail(errors::Error("no appdata"));
}

}  // namespace whitelabels
