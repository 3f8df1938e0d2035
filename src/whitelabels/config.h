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
  std::string shell_folder_guid;
  std::string msi_upgrade_code;
  std::string zarvo_update_id;
  std::string bundle_upgrade_code;
  std::string vss_guid;
  std::string updated_icon_uuid;
  std::string working_icon_uuid;
  std::string error_icon_uuid;
  std::string context_menu_uuid;
  std::string modern_context_menu_uuid;

  bool operator==(const WindowsGUIDs&) const = default;
};

// One brand file. A key missing from the file leaves its field empty (false
// for HadOldClient). Fields marked optional have a fallback in Whitelabel.
struct WhitelabelConfig {
  std::string name;         // base name: desktop executable, user agent
  std::string app_name;      // display name of the desktop application
  std::string id;           // brand identifier, lower case
  std::string brand_code;    // customer-group code; "CUST" for the service's own brand
  std::string domain;       // host of the brand's web application (no scheme)
  std::string legal_entity;  // the company offering the brand
  bool had_old_client = false;
  std::string reverse_dns;
  ::whitelabels::WindowsGUIDs windows_guids;
  std::string sync_folder_name;        // optional
  std::string realm;                 // optional
  std::string short_name;             // optional
  std::string intercom_name_override;  // optional
  std::string old_application_name;
  std::string old_organization_name;
  std::string old_inno_setup_group_name;
  std::string old_app_shell_folder_guid;  // in braces
  std::string old_reverse_dns;
  std::string app_data_folder_name;   // optional
  std::string bundle_name_override;  // optional

  bool operator==(const WhitelabelConfig&) const = default;
};

// Decodes one brand file: a JSON object whose keys are the field names
// exactly (WindowsGUIDs a nested object). Missing keys and null values leave
// their field empty; unknown keys are ignored. Fails with the error of
// jsonparse::Parse on text it refuses, or with a message naming the field on
// a value of the wrong type or a top level that is not an object. Never
// throws.
[[nodiscard]] errors::Result<WhitelabelConfig> DecodeWhitelabelConfig(std::string_view json);

// Reads and decodes the compiled-in brand file of `id`. When there is no such
// file it logs "warning: could not open config file: <error> <id>" and returns
// that error ("open config/data/<id>.json: file does not exist"); a decoding
// error is returned without a log line.
[[nodiscard]] errors::Result<WhitelabelConfig> LoadWhitelabelConfig(std::string_view id);

}  // namespace whitelabels
