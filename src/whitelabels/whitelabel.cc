#include "whitelabels/whitelabel.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "embedded/whitelabels/embedded.h"
#include "pkg/logger/logger.h"

namespace whitelabels {
namespace {

// The service's own brand.
constexpr std::string_view kOwnBrandId = "zarvocloud";
constexpr std::string_view kOwnBrandName = "Zarvocloud";
// The developer-team identifier in front of SecurityGroup.
constexpr std::string_view kDeveloperTeam = "T4KQ9WZ2XR";

std::string withoutAny(std::string_view text, std::string_view unwanted) {
  std::string out;
  for (char c : text)
    if (unwanted.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isWordChar(unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c >= 0x80; }

std::string orElse(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

std::string logo(const std::string& name) {
  std::string path = fmt::format("config/data/logo/{}.svg", name);
  std::optional<std::string_view> svg = embedded::Find(path);
  if (!svg) {
    logger::Printf("error loading logo {} open {}: file does not exist", name, path);
    return "";
  }
  return std::string(*svg);
}

}  // namespace

Whitelabel::Whitelabel(WhitelabelConfig config)
    : config_(std::make_shared<const WhitelabelConfig>(std::move(config))) {}

std::string Whitelabel::AppName() const { return config_->AppName; }

std::string Whitelabel::BundleName() const {
  if (!config_->BundleNameOverride.empty()) return config_->BundleNameOverride;
  return fmt::format("{}.app", withoutAny(config_->AppName, "'-"));
}

std::string Whitelabel::CustomerGroupCode() const { return config_->BrandCode; }

std::string Whitelabel::DataFolderName() const { return orElse(config_->AppDataFolderName, config_->Name); }

std::string Whitelabel::DesignSystemName() const {
  std::string out = config_->ID;
  bool atWordStart = true;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (atWordStart && u < 0x80) c = static_cast<char>(std::toupper(u));
    atWordStart = !isWordChar(u);
  }
  return out;
}

std::string Whitelabel::Domain() const { return config_->Domain; }

std::string Whitelabel::FinderExtBundleId() const {
  std::string name = config_->Name == kOwnBrandName ? "Zarvo" : withoutAny(config_->Name, "-");
  return fmt::format("{}.{}FinderExtension", config_->ReverseDNS, name);
}

bool Whitelabel::HadOldClient() const { return config_->HadOldClient; }

bool Whitelabel::HasReleaseNotes() const { return config_->BrandCode == "CUST"; }

std::string Whitelabel::IntercomName() const { return orElse(config_->IntercomNameOverride, config_->ID); }

std::string Whitelabel::LegalEntity() const { return config_->LegalEntity; }

std::string Whitelabel::LogoDark() const { return logo(config_->ID + ".dark"); }

std::string Whitelabel::LogoLight() const { return logo(config_->ID); }

std::string Whitelabel::MacAppLogfileName() const { return fmt::format("{}.log", config_->Name); }

std::string Whitelabel::MacosExecutableName() const {
  if (config_->ID == "grondelcloud") return "Grondel Cloud";
  return config_->Name;
}

std::string Whitelabel::Name() const { return config_->Name; }

std::optional<WhitelabelOldDesktopData> Whitelabel::OldAppConfig() const {
  if (!config_->HadOldClient) return std::nullopt;
  return WhitelabelOldDesktopData(config_);
}

std::string Whitelabel::Realm() const { return orElse(config_->Realm, config_->ID); }

std::string Whitelabel::RegistryServiceDiscoveryRoot() const {
  return fmt::format("Software\\{}", DataFolderName());
}

std::string Whitelabel::ReverseDNS() const { return config_->ReverseDNS; }

std::string Whitelabel::SafeAppName() const { return withoutAny(config_->AppName, " '-"); }

std::string Whitelabel::Scheme() const { return DesignSystemName(); }

std::string Whitelabel::SecurityGroup() const { return fmt::format("{}.{}", kDeveloperTeam, ShortName()); }

std::string Whitelabel::ShellextPrefix() const { return fmt::format("  {}Ext", ShortName()); }

std::string Whitelabel::ShortName() const { return orElse(config_->ShortName, config_->Name); }

std::string Whitelabel::SyncFolderName() const { return orElse(config_->SyncFolderName, config_->AppName); }

std::string Whitelabel::Tag() const { return "wl_" + lower(config_->ID); }

std::string Whitelabel::TavrilonChannel() const {
  if (config_->ID == kOwnBrandId) return "cust";
  return lower(config_->ID);
}

std::string Whitelabel::UserAgentName() const { return config_->Name; }

std::string Whitelabel::WebAppFallback() const { return fmt::format("https://{}", config_->Domain); }

std::string Whitelabel::WindowsExecutableName() const { return fmt::format("{}.exe", config_->Name); }

WindowsGUIDs Whitelabel::WindowsGUIDs() const { return config_->WindowsGUIDs; }

std::string Whitelabel::WindowsShortcutFolderName() const { return DataFolderName(); }

std::string Whitelabel::WindowsUpdaterName() const { return fmt::format("{}Update.exe", ShortName()); }

std::string Whitelabel::WindowsVSSServiceName() const { return fmt::format("{}VSSService", ShortName()); }

std::string Whitelabel::ZarvoUpdateTradeMark() const {
  return fmt::format("{} is a registered trademark of {}.", SafeAppName(), config_->LegalEntity);
}

// ---- WhitelabelOldDesktopData ----------------------------------------------

WhitelabelOldDesktopData::WhitelabelOldDesktopData(std::shared_ptr<const WhitelabelConfig> config)
    : config_(std::move(config)) {}

const WhitelabelConfig& WhitelabelOldDesktopData::checked() const {
  if (!config_->HadOldClient) errors::Panicf("old app config is not available for this whitelabel");
  return *config_;
}

std::string WhitelabelOldDesktopData::InnoSetupUninstallName() const {
  return fmt::format("{}_is1", checked().AppName);
}

std::string WhitelabelOldDesktopData::OldAppBundleDisplayName() const { return config_->AppName; }

std::string WhitelabelOldDesktopData::OldAppDataFolderName() const { return checked().OldOrganizationName; }

std::string WhitelabelOldDesktopData::OldAppRegistryFolderName() const {
  const WhitelabelConfig& c = checked();
  return fmt::format("Software\\{}\\{}", c.OldOrganizationName, c.OldApplicationName);
}

std::string WhitelabelOldDesktopData::OldAppRegistryRoot() const {
  return fmt::format("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", InnoSetupUninstallName());
}

std::string WhitelabelOldDesktopData::OldAppShellFolderGUID() const { return checked().OldAppShellFolderGUID; }

std::string WhitelabelOldDesktopData::OldApplicationName() const {
  return orElse(checked().OldApplicationName, "ZarvoWorld");
}

std::string WhitelabelOldDesktopData::OldReverseDns() const { return checked().OldReverseDNS; }

std::string WhitelabelOldDesktopData::OldWindowsShortcutFolderName() const {
  return checked().OldInnoSetupGroupName;
}

}  // namespace whitelabels
