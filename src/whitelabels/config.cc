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

template <typename Record>
using TextField = std::pair<const char*, std::string Record::*>;

constexpr TextField<WindowsGUIDs> kGuidFields[] = {
    {"ShellFolderGUID", &WindowsGUIDs::ShellFolderGUID},
    {"MSIUpgradeCode", &WindowsGUIDs::MSIUpgradeCode},
    {"ZarvoUpdateID", &WindowsGUIDs::ZarvoUpdateID},
    {"BundleUpgradeCode", &WindowsGUIDs::BundleUpgradeCode},
    {"VSSGUID", &WindowsGUIDs::VSSGUID},
    {"UpdatedIconUUID", &WindowsGUIDs::UpdatedIconUUID},
    {"WorkingIconUUID", &WindowsGUIDs::WorkingIconUUID},
    {"ErrorIconUUID", &WindowsGUIDs::ErrorIconUUID},
    {"ContextMenuUUID", &WindowsGUIDs::ContextMenuUUID},
    {"ModernContextMenuUUID", &WindowsGUIDs::ModernContextMenuUUID},
};

constexpr TextField<WhitelabelConfig> kConfigFields[] = {
    {"Name", &WhitelabelConfig::Name},
    {"AppName", &WhitelabelConfig::AppName},
    {"ID", &WhitelabelConfig::ID},
    {"BrandCode", &WhitelabelConfig::BrandCode},
    {"Domain", &WhitelabelConfig::Domain},
    {"LegalEntity", &WhitelabelConfig::LegalEntity},
    {"ReverseDNS", &WhitelabelConfig::ReverseDNS},
    {"SyncFolderName", &WhitelabelConfig::SyncFolderName},
    {"Realm", &WhitelabelConfig::Realm},
    {"ShortName", &WhitelabelConfig::ShortName},
    {"IntercomNameOverride", &WhitelabelConfig::IntercomNameOverride},
    {"OldApplicationName", &WhitelabelConfig::OldApplicationName},
    {"OldOrganizationName", &WhitelabelConfig::OldOrganizationName},
    {"OldInnoSetupGroupName", &WhitelabelConfig::OldInnoSetupGroupName},
    {"OldAppShellFolderGUID", &WhitelabelConfig::OldAppShellFolderGUID},
    {"OldReverseDNS", &WhitelabelConfig::OldReverseDNS},
    {"AppDataFolderName", &WhitelabelConfig::AppDataFolderName},
    {"BundleNameOverride", &WhitelabelConfig::BundleNameOverride},
};

// The value under `key`, or nullptr when the key is missing or null.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

template <typename Record, std::size_t N>
errors::Status decodeText(const json& object, const TextField<Record> (&fields)[N], Record& out) {
  for (const auto& [key, field] : fields) {
    const json* value = member(object, key);
    if (value == nullptr) continue;
    if (!value->is_string()) return errors::Failf("{}: expected a string, got {}", key, value->type_name());
    out.*field = value->get<std::string>();
  }
  return {};
}

}  // namespace

errors::Result<WhitelabelConfig> decodeWhitelabelConfig(std::string_view text) {
  json doc;
  ZARVO_RETURN_IF_ERROR(jsonparse::Parse(text, doc));
  if (!doc.is_object()) return errors::Failf("brand file: expected an object, got {}", doc.type_name());

  WhitelabelConfig config;
  ZARVO_RETURN_IF_ERROR(decodeText(doc, kConfigFields, config));
  if (const json* flag = member(doc, "HadOldClient")) {
    if (!flag->is_boolean()) return errors::Failf("HadOldClient: expected a boolean, got {}", flag->type_name());
    config.HadOldClient = flag->get<bool>();
  }
  if (const json* guids = member(doc, "WindowsGUIDs")) {
    if (!guids->is_object()) return errors::Failf("WindowsGUIDs: expected an object, got {}", guids->type_name());
    if (auto s = decodeText(*guids, kGuidFields, config.WindowsGUIDs); !s)
      return errors::Fail(s.error().Wrap("WindowsGUIDs"));
  }
  return config;
}

errors::Result<WhitelabelConfig> loadWhitelabelConfig(std::string_view id) {
  std::string name = fmt::format("config/data/{}.json", id);
  std::optional<std::string_view> content = embedded::Find(name);
  if (!content) {
    errors::Error error(fmt::format("open {}: file does not exist", name));
    logger::Printf("warning: could not open config file: {} {}", error, id);
    return errors::Fail(std::move(error));
  }
  return decodeWhitelabelConfig(*content);
}

}  // namespace whitelabels
