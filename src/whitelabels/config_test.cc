/*
 * Checks the compiled-in brand files as data, and the decoder as code. The BrandFiles tests load
 * each ID in kBrandIds and look for required values, well-formed GUIDs and identifiers that no two
 * brands share. The DecodeWhitelabelConfig tests feed small JSON texts to the decoder to pin down
 * its treatment of missing, null, unknown, mistyped and malformed input. The last test covers an
 * ID without a file, including its log output.
 */
#include "whitelabels/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "pkg/logger/logger.h"
#include "testing/hostile_json.h"
#include "whitelabels/whitelabel.h"

namespace whitelabels {
namespace {

// The brand tests see only the IDs listed here, so a new brand file has to be added by hand to be
// checked.
const std::vector<std::string> kBrandIds = {
    "quorvale", "dranmek", "vusk",   "ferolin", "trimbok",      "zarvocloud", "zembra", "olvastro",
    "kestrune", "bralwick", "yelvane", "wistra", "grondelcloud", "grondelsky", "ulvask"};

// 8-4-4-4-12 upper-case hexadecimal.
bool IsBareGuid(const std::string& s) {
  // The length comes first, so the loop can take the dash positions for granted.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The groups 8-4-4-4-12 put dashes at 8, 13, 18 and 23: each is the previous one plus four
    // digits and the dash itself. The last twelve digits fill 24 to 35.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !(std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] >= 'A' && s[i] <= 'F')))
      return false;
  }
  return true;
}

// The size test has to stand first: front() and back() need a string that is not empty, and
// substr(1, 36) then takes exactly what lies between the braces.
bool IsBracedGuid(const std::string& s) {
  return s.size() == 38 && s.front() == '{' && s.back() == '}' && IsBareGuid(s.substr(1, 36));
}

TEST(BrandFiles, EveryBrandDecodesWithItsOwnIdAndRequiredValues) {
  // Installed before the first load, so a missing brand file or logo in any round leaves a line
  // that the final check finds.
  logger::Capture log;
  for (const std::string& id : kBrandIds) {
    SCOPED_TRACE(id);
    auto config = LoadWhitelabelConfig(id);
    ASSERT_TRUE(config.has_value()) << config.error().Message();
    // Catches a file copied from another brand whose ID was left unchanged.
    EXPECT_EQ(config->id, id);
    for (const std::string* value : {&config->name, &config->app_name, &config->brand_code, &config->domain,
                                     &config->legal_entity, &config->reverse_dns}) {
      EXPECT_FALSE(value->empty());
    }
    EXPECT_EQ(config->domain.find("://"), std::string::npos) << "Domain is a host; WebAppFallback adds https://";
    // The old-client names matter only for brands with the flag, since OldAppConfig gives nothing
    // for the others.
    if (config->had_old_client) {
      EXPECT_TRUE(IsBracedGuid(config->old_app_shell_folder_guid)) << config->old_app_shell_folder_guid;
      EXPECT_FALSE(config->old_organization_name.empty());
      EXPECT_FALSE(config->old_application_name.empty());
    }
    Whitelabel brand(*config);
    // A missing logo comes back as an empty string, which fails this check.
    EXPECT_TRUE(brand.LogoLight().starts_with("<svg"));
    EXPECT_TRUE(brand.LogoDark().starts_with("<svg"));
  }
  // The streamed front() is evaluated only when the check fails, and then there is at least one
  // line.
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

TEST(BrandFiles, WindowsIdentifiersAreWellFormedAndDistinctAcrossBrands) {
  std::map<std::string, std::string> owner;  // bare upper-case GUID -> where it was seen
  // Braces are stripped before the GUID is recorded, so a value used bare in one field and braced
  // in another still counts as a repeat. The map is shared by all brands and fields, so a repeat
  // within one brand fails too.
  auto claim = [&](const std::string& guid, const std::string& where) {
    std::string bare = guid.size() == 38 ? guid.substr(1, 36) : guid;
    // emplace keeps the first entry when the key exists, so it->second names the place that
    // claimed the GUID earlier.
    auto [it, fresh] = owner.emplace(bare, where);
    EXPECT_TRUE(fresh) << where << " repeats " << it->second;
  };
  for (const std::string& id : kBrandIds) {
    SCOPED_TRACE(id);
    auto config = LoadWhitelabelConfig(id);
    ASSERT_TRUE(config.has_value());
    const WindowsGUIDs& g = config->windows_guids;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"MSIUpgradeCode", g.msi_upgrade_code},
             {"ZarvoUpdateID", g.zarvo_update_id},
             {"BundleUpgradeCode", g.bundle_upgrade_code},
             {"VSSGUID", g.vss_guid}}) {
      EXPECT_TRUE(IsBareGuid(value)) << name << " " << value;
      claim(value, id + "." + name);
    }
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"ShellFolderGUID", g.shell_folder_guid},
             {"UpdatedIconUUID", g.updated_icon_uuid},
             {"WorkingIconUUID", g.working_icon_uuid},
             {"ErrorIconUUID", g.error_icon_uuid},
             {"ContextMenuUUID", g.context_menu_uuid},
             {"ModernContextMenuUUID", g.modern_context_menu_uuid}}) {
      EXPECT_TRUE(IsBracedGuid(value)) << name << " " << value;
      claim(value, id + "." + name);
    }
    // Claimed only with the flag set. Without an old client the field may be empty, and two empty
    // values would be reported as a repeat.
    if (config->had_old_client) claim(config->old_app_shell_folder_guid, id + ".OldAppShellFolderGUID");
  }
}

TEST(BrandFiles, ReverseDnsIdentifiersAreDistinctAcrossBrands) {
  std::map<std::string, std::string> owner;
  for (const std::string& id : kBrandIds) {
    auto config = LoadWhitelabelConfig(id);
    ASSERT_TRUE(config.has_value());
    // The three fields share one map, so a brand's domain may not equal another brand's reverse
    // DNS name either, nor two of these values coincide within one brand.
    for (const std::string* value : {&config->reverse_dns, &config->old_reverse_dns, &config->domain}) {
      // A key missing from the file leaves an empty string, which is no identifier and would clash
      // with the next empty one.
      if (value->empty()) continue;
      auto [it, fresh] = owner.emplace(*value, id);
      EXPECT_TRUE(fresh) << *value << " of " << id << " is also " << it->second << "'s";
    }
  }
}

TEST(DecodeWhitelabelConfig, MissingAndNullKeysLeaveFieldsEmptyAndUnknownKeysAreIgnored) {
  auto config = DecodeWhitelabelConfig(R"({
      "Name": "Acme", "ShortName": null, "Unknown": [1, 2],
      "WindowsGUIDs": {"VSSGUID": "V", "Other": 3}})");
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  // Comparing whole records also proves that the null ShortName and the unknown keys changed
  // nothing else.
  WhitelabelConfig expected;
  expected.name = "Acme";
  expected.windows_guids.vss_guid = "V";
  EXPECT_EQ(*config, expected);

  auto empty = DecodeWhitelabelConfig("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, WhitelabelConfig{});
}

// The lower-case "name" is just another unknown key, so it must neither fill the field nor replace
// the value of "Name".
TEST(DecodeWhitelabelConfig, KeysMatchFieldNamesExactly) {
  auto config = DecodeWhitelabelConfig(R"({"name": "lower", "Name": "Exact", "HadOldClient": true})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->name, "Exact");
  EXPECT_TRUE(config->had_old_client);
}

TEST(DecodeWhitelabelConfig, MalformedOrMistypedFilesFail) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  // The cases follow the decoder's own order of checks: text that does not parse, a top level of
  // the wrong type, then single fields. The last one also requires the outer key in front of the
  // inner one.
  for (const Case& c : std::vector<Case>{
           {R"({"Name": "x",})", "parse_error"},
           {R"(["Name"])", "expected an object"},
           {R"({"Name": 7})", "Name: expected a string, got number"},
           {R"({"HadOldClient": "true"})", "HadOldClient: expected a boolean, got string"},
           {R"({"WindowsGUIDs": "x"})", "WindowsGUIDs: expected an object"},
           {R"({"WindowsGUIDs": {"VSSGUID": false}})", "WindowsGUIDs: VSSGUID: expected a string, got boolean"},
       }) {
    SCOPED_TRACE(c.json);
    auto config = DecodeWhitelabelConfig(c.json);
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().Message().find(c.message_part), std::string::npos) << config.error().Message();
  }
}

TEST(DecodeWhitelabelConfig, HostileFilesFailWithoutACrash) {
  // The value goes under "Extra", a key the decoder never looks at, so a type check on that field
  // cannot be what rejects it.
  for (const auto& c : testing_support::HostileDocuments(
           [](std::string_view value) { return R"({"Name": "x", "Extra": )" + std::string(value) + "}"; })) {
    SCOPED_TRACE(c.name);
    auto config = DecodeWhitelabelConfig(c.text);
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().Message().find(c.error), std::string::npos) << config.error().Message();
  }
}

TEST(LoadWhitelabelConfig, UnknownBrandIsAnErrorWithOneWarningLine) {
  logger::Capture log;
  auto config = LoadWhitelabelConfig("nosuch");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().Message(), "open config/data/nosuch.json: file does not exist");
  // Comparing the full list proves there is exactly one line. The trailing "nosuch" is the ID,
  // which the log line adds after the error text.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "warning: could not open config file: open config/data/nosuch.json: file does not "
                             "exist nosuch"});
}

}  // namespace
}  // namespace whitelabels
