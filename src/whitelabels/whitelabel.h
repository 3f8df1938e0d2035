// The brand interface: every brand-dependent name, folder, registry root,
// executable and service name and Windows identifier, derived from one brand
// record (config.h). A Whitelabel is created once and never changed; every
// operation reads the record and returns a new value, from any thread.
//
// Below, DFN stands for AppDataFolderName, else Name; SN for ShortName, else
// Name. Only the operations that say so can fail; the rest never fail.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/errors/errors.h"
#include "pkg/path/localpath/localpath.h"
#include "whitelabels/config.h"

namespace whitelabels {

class WhitelabelOldDesktopData;

class Whitelabel {
 public:
  explicit Whitelabel(WhitelabelConfig config);

  // The record this brand reads.
  [[nodiscard]] const WhitelabelConfig& Config() const { return *config_; }

  // The current user's roaming AppData folder (systempath::AppData) joined
  // with DFN; fails with that folder's error.
  [[nodiscard]] errors::Result<localpath::LPath> AppDataPath() const;
  [[nodiscard]] std::string AppName() const;
  // BundleNameOverride, else "<AppName>.app" with every "'" and "-" removed
  // (blanks kept).
  [[nodiscard]] std::string BundleName() const;
  // BrandCode.
  [[nodiscard]] std::string CustomerGroupCode() const;
  // DFN: the brand's folder under AppData and ProgramData.
  [[nodiscard]] std::string DataFolderName() const;
  // ID with the first letter of each word in upper case; words are separated
  // by any character other than an ASCII letter, a digit or '_'.
  [[nodiscard]] std::string DesignSystemName() const;
  [[nodiscard]] std::string Domain() const;
  // "<ReverseDNS>.<Name without '-'>FinderExtension"; the service's own brand
  // (Name "Zarvocloud") uses "Zarvo" as the name.
  [[nodiscard]] std::string FinderExtBundleId() const;
  [[nodiscard]] bool HadOldClient() const;
  // True when BrandCode is exactly "CUST".
  [[nodiscard]] bool HasReleaseNotes() const;
  // IntercomNameOverride, else ID.
  [[nodiscard]] std::string IntercomName() const;
  [[nodiscard]] std::string LegalEntity() const;
  // The compiled-in SVG "config/data/logo/<ID>.dark.svg", unchanged (markup
  // to be placed into HTML unescaped). A missing logo logs "error loading
  // logo <name> <error>" and gives "".
  [[nodiscard]] std::string LogoDark() const;
  // The same for "config/data/logo/<ID>.svg".
  [[nodiscard]] std::string LogoLight() const;
  // "<Name>.log".
  [[nodiscard]] std::string MacAppLogfileName() const;
  // Name; one brand has its own spelling there.
  [[nodiscard]] std::string MacosExecutableName() const;
  [[nodiscard]] std::string Name() const;
  // This brand's old-client view when HadOldClient, else nullopt.
  [[nodiscard]] std::optional<WhitelabelOldDesktopData> OldAppConfig() const;
  // The machine's ProgramData folder (systempath::ProgramData) joined with
  // DFN; the empty path when that folder cannot be found.
  [[nodiscard]] localpath::LPath ProgramDataPath() const;
  // Realm, else ID.
  [[nodiscard]] std::string Realm() const;
  // "Software\<DFN>": the key below HKCU, HKLM and HKEY_USERS\<SID> holding
  // all the programs' registry values.
  [[nodiscard]] std::string RegistryServiceDiscoveryRoot() const;
  [[nodiscard]] std::string ReverseDNS() const;
  // AppName with every blank, "'" and "-" removed.
  [[nodiscard]] std::string SafeAppName() const;
  // The same as DesignSystemName.
  [[nodiscard]] std::string Scheme() const;
  // "T4KQ9WZ2XR.<SN>": the developer-team identifier, a dot, SN.
  [[nodiscard]] std::string SecurityGroup() const;
  // "  <SN>Ext" (two blanks first): the shell-extension entries' prefix.
  [[nodiscard]] std::string ShellextPrefix() const;
  // SN.
  [[nodiscard]] std::string ShortName() const;
  // SyncFolderName, else AppName.
  [[nodiscard]] std::string SyncFolderName() const;
  // "wl_<ID in lower case>".
  [[nodiscard]] std::string Tag() const;
  // ID in lower case; "cust" for the service's own brand (ID zarvocloud).
  // The release server's brand key is a separate build value.
  [[nodiscard]] std::string TavrilonChannel() const;
  // Name.
  [[nodiscard]] std::string UserAgentName() const;
  // "https://<Domain>".
  [[nodiscard]] std::string WebAppFallback() const;
  // "<Name>.exe": the desktop application's executable.
  [[nodiscard]] std::string WindowsExecutableName() const;
  // A copy of the brand's Windows identifiers.
  [[nodiscard]] ::whitelabels::WindowsGUIDs WindowsGUIDs() const;
  // DFN: the start-menu folder.
  [[nodiscard]] std::string WindowsShortcutFolderName() const;
  // "<SN>Update.exe": the updater's executable.
  [[nodiscard]] std::string WindowsUpdaterName() const;
  // "<SN>VSSService": the Windows service name of the shadow-copy service.
  [[nodiscard]] std::string WindowsVSSServiceName() const;
  // "<SafeAppName> is a registered trademark of <LegalEntity>."
  [[nodiscard]] std::string ZarvoUpdateTradeMark() const;

 private:
  std::shared_ptr<const WhitelabelConfig> config_;
};

// The names of a brand's older-generation client. Handed out by
// Whitelabel::OldAppConfig only for brands with HadOldClient; every operation
// but OldAppBundleDisplayName checks the flag and, when it is false, raises
// the unrecoverable error (errors::Panic) "old app config is not available
// for this whitelabel", which marks a programming error.
class WhitelabelOldDesktopData {
 public:
  explicit WhitelabelOldDesktopData(std::shared_ptr<const WhitelabelConfig> config);

  // "<AppName>_is1".
  [[nodiscard]] std::string InnoSetupUninstallName() const;
  // AppName; no check of the flag.
  [[nodiscard]] std::string OldAppBundleDisplayName() const;
  // The old application's bundle on the other desktop platform
  // ("/Applications/..."). That is no Windows root, so this always ends in the
  // invalid-root panic of localpath::NewFromAbsolute; nothing calls it.
  [[nodiscard]] localpath::LPath OldAppBundlePath() const;
  // OldOrganizationName.
  [[nodiscard]] std::string OldAppDataFolderName() const;
  // The old client's data folder below the home folder (USERPROFILE):
  // AppData\Roaming\<OldOrganizationName>\<OldApplicationName()> unless a
  // file-information query says it does not exist (other query errors count as
  // existing), else the same below AppData\Local. Fails with "no appdata" when
  // neither exists, and with "%USERPROFILE% is not defined" (logged as
  // "warning: could not find home directory: <error>") when USERPROFILE is not
  // set. A USERPROFILE that is no absolute Windows path is the invalid-root panic.
  [[nodiscard]] errors::Result<localpath::LPath> OldAppDataPath() const;
  // "Software\<OldOrganizationName>\<OldApplicationName>": the old client's
  // settings key below HKCU or HKEY_USERS\<SID>.
  [[nodiscard]] std::string OldAppRegistryFolderName() const;
  // "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<AppName>_is1": the
  // old client's uninstall entry below HKLM.
  [[nodiscard]] std::string OldAppRegistryRoot() const;
  [[nodiscard]] std::string OldAppShellFolderGUID() const;
  // OldApplicationName, else "ZarvoWorld".
  [[nodiscard]] std::string OldApplicationName() const;
  // OldReverseDNS.
  [[nodiscard]] std::string OldReverseDns() const;
  // OldInnoSetupGroupName: the old client's start-menu folder.
  [[nodiscard]] std::string OldWindowsShortcutFolderName() const;

 private:
  // The record, after the HadOldClient check.
  [[nodiscard]] const WhitelabelConfig& checked() const;
  std::shared_ptr<const WhitelabelConfig> config_;
};

}  // namespace whitelabels
