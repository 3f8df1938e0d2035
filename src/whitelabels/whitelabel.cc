/*
 * Derives a brand's names from its record. Most methods return a field, a field with a fallback
 * for when it is empty, or a fixed pattern around one of these, and they build on each other:
 * DataFolderName and ShortName feed several folder, registry and service names. A Whitelabel and
 * the old-client view made by OldAppConfig share one constant record, so copies are cheap and need
 * no locking. The logos are looked up among the embedded files on each call. Changing a result can
 * change names already in use on installed machines.
 */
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
// Compared with the record's Name, whereas kOwnBrandId is compared with its ID. The two differ in
// case and cannot replace each other.
constexpr std::string_view kOwnBrandName = "Zarvocloud";
// The developer-team identifier in front of SecurityGroup.
constexpr std::string_view kDeveloperTeam = "T4KQ9WZ2XR";

// `unwanted` is a set of single characters, not a substring: "Ann's-App" without "'-" gives
// "AnnsApp".
std::string WithoutAny(std::string_view text, std::string_view unwanted) {
  std::string out;
  for (char c : text)
    if (unwanted.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Bytes from 0x80 up count as part of a word, so the bytes of a UTF-8 letter do not start a new
// word in the middle of a name.
bool IsWordChar(unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c >= 0x80; }

// Returns a copy, not a reference: callers may pass a temporary as the fallback, as
// OldApplicationName does with a literal.
std::string OrElse(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

// `name` is the file name without ".svg", so the dark variant arrives as "<ID>.dark". A missing
// logo is not fatal; the caller gets an empty string.
std::string Logo(const std::string& name) {
  std::string path = fmt::format("config/data/logo/{}.svg", name);
  std::optional<std::string_view> svg = embedded::Find(path);
  if (!svg) {
    logger::Printf("error loading logo {} open {}: file does not exist", name, path);
    return "";
  }
  return std::string(*svg);
}

}  // namespace

// The record is moved into shared, constant storage. An old-client view holds its own share and
// stays usable after this object is gone.
Whitelabel::Whitelabel(WhitelabelConfig config)
    : config_(std::make_shared<const WhitelabelConfig>(std::move(config))) {}

std::string Whitelabel::AppName() const { return config_->app_name; }

// The override is used as it stands: no characters are removed and no ".app" is added. Otherwise
// "Ann's Sky-Box" becomes "Anns SkyBox.app".
std::string Whitelabel::BundleName() const {
  if (!config_->bundle_name_override.empty()) return config_->bundle_name_override;
  return fmt::format("{}.app", WithoutAny(config_->app_name, "'-"));
}

std::string Whitelabel::CustomerGroupCode() const { return config_->brand_code; }

std::string Whitelabel::DataFolderName() const { return OrElse(config_->app_data_folder_name, config_->name); }

// Walks the ID once and raises a letter only at the start of a word: "foo-bar" becomes "Foo-Bar",
// while "foo_bar" becomes "Foo_bar" because '_' belongs to the word.
std::string Whitelabel::DesignSystemName() const {
  std::string out = config_->id;
  bool at_word_start = true;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are left alone, since changing one byte of a UTF-8 sequence would damage
    // the letter.
    if (at_word_start && u < 0x80) c = static_cast<char>(std::toupper(u));
    at_word_start = !IsWordChar(u);
  }
  return out;
}

std::string Whitelabel::Domain() const { return config_->domain; }

// With ReverseDNS "com.acme" and Name "Ac-me" the result is "com.acme.AcmeFinderExtension".
std::string Whitelabel::FinderExtBundleId() const {
  std::string name = config_->name == kOwnBrandName ? "Zarvo" : WithoutAny(config_->name, "-");
  return fmt::format("{}.{}FinderExtension", config_->reverse_dns, name);
}

bool Whitelabel::HadOldClient() const { return config_->had_old_client; }

bool Whitelabel::HasReleaseNotes() const { return config_->brand_code == "CUST"; }

std::string Whitelabel::IntercomName() const { return OrElse(config_->intercom_name_override, config_->id); }

std::string Whitelabel::LegalEntity() const { return config_->legal_entity; }

std::string Whitelabel::LogoDark() const { return Logo(config_->id + ".dark"); }

std::string Whitelabel::LogoLight() const { return Logo(config_->id); }

std::string Whitelabel::MacAppLogfileName() const { return fmt::format("{}.log", config_->name); }

// The ID decides, not the Name, so this spelling stays even if the record's Name changes.
std::string Whitelabel::MacosExecutableName() const {
  if (config_->id == "grondelcloud") return "Grondel Cloud";
  return config_->name;
}

std::string Whitelabel::Name() const { return config_->name; }

// The view shares this brand's record, so no strings are copied. Testing the flag here means a
// view obtained this way passes its own check.
std::optional<WhitelabelOldDesktopData> Whitelabel::OldAppConfig() const {
  if (!config_->had_old_client) return std::nullopt;
  return WhitelabelOldDesktopData(config_);
}

std::string Whitelabel::Realm() const { return OrElse(config_->realm, config_->id); }

std::string Whitelabel::RegistryServiceDiscoveryRoot() const {
  return fmt::format("Software\\{}", DataFolderName());
}

std::string Whitelabel::ReverseDNS() const { return config_->reverse_dns; }

// Unlike BundleName this removes blanks too: "Ann's Sky-Box" becomes "AnnsSkyBox".
std::string Whitelabel::SafeAppName() const { return WithoutAny(config_->app_name, " '-"); }

std::string Whitelabel::Scheme() const { return DesignSystemName(); }

std::string Whitelabel::SecurityGroup() const { return fmt::format("{}.{}", kDeveloperTeam, ShortName()); }

std::string Whitelabel::ShellextPrefix() const { return fmt::format("  {}Ext", ShortName()); }

// SecurityGroup, ShellextPrefix, WindowsUpdaterName and WindowsVSSServiceName are built on this,
// so a change to the short name changes all four.
std::string Whitelabel::ShortName() const { return OrElse(config_->short_name, config_->name); }

std::string Whitelabel::SyncFolderName() const { return OrElse(config_->sync_folder_name, config_->app_name); }

std::string Whitelabel::Tag() const { return "wl_" + Lower(config_->id); }

// The ID is compared before it is lowered, so only the exact lower-case spelling maps to "cust".
std::string Whitelabel::TavrilonChannel() const {
  if (config_->id == kOwnBrandId) return "cust";
  return Lower(config_->id);
}

std::string Whitelabel::UserAgentName() const { return config_->name; }

std::string Whitelabel::WebAppFallback() const { return fmt::format("https://{}", config_->domain); }

std::string Whitelabel::WindowsExecutableName() const { return fmt::format("{}.exe", config_->name); }

// Inside the class this method's name hides the type of the same name, which is why the header
// writes the return type with its namespace.
WindowsGUIDs Whitelabel::WindowsGUIDs() const { return config_->windows_guids; }

std::string Whitelabel::WindowsShortcutFolderName() const { return DataFolderName(); }

std::string Whitelabel::WindowsUpdaterName() const { return fmt::format("{}Update.exe", ShortName()); }

std::string Whitelabel::WindowsVSSServiceName() const { return fmt::format("{}VSSService", ShortName()); }

std::string Whitelabel::ZarvoUpdateTradeMark() const {
  return fmt::format("{} is a registered trademark of {}.", SafeAppName(), config_->legal_entity);
}

// ---- WhitelabelOldDesktopData ----------------------------------------------

WhitelabelOldDesktopData::WhitelabelOldDesktopData(std::shared_ptr<const WhitelabelConfig> config)
    : config_(std::move(config)) {}

// The accessors reach the record through here so that a view built directly from a record without
// an old client stops at once instead of returning empty names.
const WhitelabelConfig& WhitelabelOldDesktopData::checked() const {
  if (!config_->had_old_client) errors::Panicf("old app config is not available for this whitelabel");
  return *config_;
}

// Uses the current AppName, not the old application name: "Acme" gives "Acme_is1".
std::string WhitelabelOldDesktopData::InnoSetupUninstallName() const {
  return fmt::format("{}_is1", checked().app_name);
}

std::string WhitelabelOldDesktopData::OldAppBundleDisplayName() const { return config_->app_name; }

std::string WhitelabelOldDesktopData::OldAppDataFolderName() const { return checked().old_organization_name; }

// The application name is taken straight from the record, without the fallback that
// OldApplicationName applies.
std::string WhitelabelOldDesktopData::OldAppRegistryFolderName() const {
  const WhitelabelConfig& c = checked();
  return fmt::format("Software\\{}\\{}", c.old_organization_name, c.old_application_name);
}

// The flag is checked inside InnoSetupUninstallName, so this needs no check of its own.
std::string WhitelabelOldDesktopData::OldAppRegistryRoot() const {
  return fmt::format("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", InnoSetupUninstallName());
}

std::string WhitelabelOldDesktopData::OldAppShellFolderGUID() const { return checked().old_app_shell_folder_guid; }

// checked() runs before the fallback is considered, so a brand without an old client panics rather
// than getting "ZarvoWorld".
std::string WhitelabelOldDesktopData::OldApplicationName() const {
  return OrElse(checked().old_application_name, "ZarvoWorld");
}

std::string WhitelabelOldDesktopData::OldReverseDns() const { return checked().old_reverse_dns; }

std::string WhitelabelOldDesktopData::OldWindowsShortcutFolderName() const {
  return checked().old_inno_setup_group_name;
}

}  // namespace whitelabels
