/*
 * Turns a brand's JSON text into a WhitelabelConfig. LoadWhitelabelConfig finds the compiled-in
 * text by ID and hands it to DecodeWhitelabelConfig, which parses it and fills the record from two
 * tables pairing JSON keys with struct members. DecodeText walks a table for the top level and
 * again for the nested GUID object, so both follow the same rules for missing, null and mistyped
 * values. The first error ends the decoding, and no partly filled record leaves it.
 */
#include "whitelabels/config.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "embedded/whitelabels/embedded.h"
#include "pkg/jsonparse/jsonparse.h"
#include "pkg/logger/logger.h"

namespace whitelabels {
namespace {

using nlohmann::json;

// A JSON key with a pointer to the string member it fills, so one loop can serve different record
// types.
template <typename Record>
using TextField = std::pair<const char*, std::string Record::*>;

// Keys are matched exactly, including case. A new GUID needs both a member in WindowsGUIDs and a
// row here, otherwise its key is ignored as unknown.
constexpr TextField<WindowsGUIDs> kGuidFields[] = {
    {"ShellFolderGUID", &WindowsGUIDs::shell_folder_guid},
    {"MSIUpgradeCode", &WindowsGUIDs::msi_upgrade_code},
    {"ZarvoUpdateID", &WindowsGUIDs::zarvo_update_id},
    {"BundleUpgradeCode", &WindowsGUIDs::bundle_upgrade_code},
    {"VSSGUID", &WindowsGUIDs::vss_guid},
    {"UpdatedIconUUID", &WindowsGUIDs::updated_icon_uuid},
    {"WorkingIconUUID", &WindowsGUIDs::working_icon_uuid},
    {"ErrorIconUUID", &WindowsGUIDs::error_icon_uuid},
    {"ContextMenuUUID", &WindowsGUIDs::context_menu_uuid},
    {"ModernContextMenuUUID", &WindowsGUIDs::modern_context_menu_uuid},
};

// Holds the text fields only. HadOldClient is a boolean and WindowsGUIDs an object, so
// DecodeWhitelabelConfig reads those two itself.
constexpr TextField<WhitelabelConfig> kConfigFields[] = {
    {"Name", &WhitelabelConfig::name},
    {"AppName", &WhitelabelConfig::app_name},
    {"ID", &WhitelabelConfig::id},
    {"BrandCode", &WhitelabelConfig::brand_code},
    {"Domain", &WhitelabelConfig::domain},
    {"LegalEntity", &WhitelabelConfig::legal_entity},
    {"ReverseDNS", &WhitelabelConfig::reverse_dns},
    {"SyncFolderName", &WhitelabelConfig::sync_folder_name},
    {"Realm", &WhitelabelConfig::realm},
    {"ShortName", &WhitelabelConfig::short_name},
    {"IntercomNameOverride", &WhitelabelConfig::intercom_name_override},
    {"OldApplicationName", &WhitelabelConfig::old_application_name},
    {"OldOrganizationName", &WhitelabelConfig::old_organization_name},
    {"OldInnoSetupGroupName", &WhitelabelConfig::old_inno_setup_group_name},
    {"OldAppShellFolderGUID", &WhitelabelConfig::old_app_shell_folder_guid},
    {"OldReverseDNS", &WhitelabelConfig::old_reverse_dns},
    {"AppDataFolderName", &WhitelabelConfig::app_data_folder_name},
    {"BundleNameOverride", &WhitelabelConfig::bundle_name_override},
};

// The value under `key`, or nullptr when the key is missing or null.
const json* Member(const json& object, const char* key) {
  // The caller must have checked that `object` is a JSON object. The returned pointer points into
  // it and is good only while the document lives.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Stops at the first value of the wrong type, leaving the fields of earlier rows already set in
// `out`. An empty string in the file is accepted and ends up the same as a missing key.
template <typename Record, std::size_t N>
errors::Status DecodeText(const json& object, const TextField<Record> (&fields)[N], Record& out) {
  for (const auto& [key, field] : fields) {
    const json* value = Member(object, key);
    if (value == nullptr) continue;
    if (!value->is_string()) return errors::Failf("{}: expected a string, got {}", key, value->type_name());
    out.*field = value->get<std::string>();
  }
  return {};
}

}  // namespace

errors::Result<WhitelabelConfig> DecodeWhitelabelConfig(std::string_view text) {
  json doc;
  ZARVO_RETURN_IF_ERROR(jsonparse::Parse(text, doc));
  // Must come before the Member calls, which look keys up in an object.
  if (!doc.is_object()) return errors::Failf("brand file: expected an object, got {}", doc.type_name());

  WhitelabelConfig config;
  ZARVO_RETURN_IF_ERROR(DecodeText(doc, kConfigFields, config));
  if (const json* flag = Member(doc, "HadOldClient")) {
    if (!flag->is_boolean()) return errors::Failf("HadOldClient: expected a boolean, got {}", flag->type_name());
    config.had_old_client = flag->get<bool>();
  }
  if (const json* guids = Member(doc, "WindowsGUIDs")) {
    if (!guids->is_object()) return errors::Failf("WindowsGUIDs: expected an object, got {}", guids->type_name());
    // Wrap puts the outer key in front, so a boolean under VSSGUID reads "WindowsGUIDs: VSSGUID:
    // expected a string, got boolean".
    if (auto s = DecodeText(*guids, kGuidFields, config.windows_guids); !s)
      return errors::Fail(s.error().Wrap("WindowsGUIDs"));
  }
  return config;
}

errors::Result<WhitelabelConfig> LoadWhitelabelConfig(std::string_view id) {
  std::string name = fmt::format("config/data/{}.json", id);
  std::optional<std::string_view> content = embedded::Find(name);
  if (!content) {
    errors::Error error(fmt::format("open {}: file does not exist", name));
    // Logged before the return, because the error is moved out there.
    logger::Printf("warning: could not open config file: {} {}", error, id);
    return errors::Fail(std::move(error));
  }
  return DecodeWhitelabelConfig(*content);
}

}  // namespace whitelabels
