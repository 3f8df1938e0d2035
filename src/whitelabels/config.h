// The brand record: everything that differs between the white labels this
// client is built for. The records of all brands are compiled in as JSON files
// (config/data/<ID>.json); the build chooses one (see current.h).
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace whitelabels {

// A brand's Windows identifiers. MSIUpgradeCode, ZarvoUpdateID,
// BundleUpgradeCode and VSSGUID are 36 characters (upper-case hexadecimal
// 8-4-4-4-12, no braces); the other six the same in braces (38 characters).
struct WindowsGUIDs {
  std::string ShellFolderGUID;
  std::string MSIUpgradeCode;
  std::string ZarvoUpdateID;
  std::string BundleUpgradeCode;
  std::string VSSGUID;
  std::string UpdatedIconUUID;
  std::string WorkingIconUUID;
  std::string ErrorIconUUID;
  std::string ContextMenuUUID;
  std::string ModernContextMenuUUID;

  bool operator==(const WindowsGUIDs&) const = default;
};

// One brand file. A key missing from the file leaves its field empty (false
// for HadOldClient). Fields marked optional have a fallback in Whitelabel.
struct WhitelabelConfig {
  std::string Name;         // base name: desktop executable, user agent
  std::string AppName;      // display name of the desktop application
  std::string ID;           // brand identifier, lower case
  std::string BrandCode;    // customer-group code; "CUST" for the service's own brand
  std::string Domain;       // host of the brand's web application (no scheme)
  std::string LegalEntity;  // the company offering the brand
  bool HadOldClient = false;
  std::string ReverseDNS;
  ::whitelabels::WindowsGUIDs WindowsGUIDs;
  std::string SyncFolderName;        // optional
  std::string Realm;                 // optional
  std::string ShortName;             // optional
  std::string IntercomNameOverride;  // optional
  std::string OldApplicationName;
  std::string OldOrganizationName;
  std::string OldInnoSetupGroupName;
  std::string OldAppShellFolderGUID;  // in braces
  std::string OldReverseDNS;
  std::string AppDataFolderName;   // optional
  std::string BundleNameOverride;  // optional

  bool operator==(const WhitelabelConfig&) const = default;
};

// Decodes one brand file: a JSON object whose keys are the field names
// exactly (WindowsGUIDs a nested object). Missing keys and null values leave
// their field empty; unknown keys are ignored. Fails with the error of
// jsonparse::Parse on text it refuses, or with a message naming the field on
// a value of the wrong type or a top level that is not an object. Never
// throws.
[[nodiscard]] errors::Result<WhitelabelConfig> decodeWhitelabelConfig(std::string_view json);

// Reads and decodes the compiled-in brand file of `id`. When there is no such
// file it logs "warning: could not open config file: <error> <id>" and returns
// that error ("open config/data/<id>.json: file does not exist"); a decoding
// error is returned without a log line.
[[nodiscard]] errors::Result<WhitelabelConfig> loadWhitelabelConfig(std::string_view id);

}  // namespace whitelabels
