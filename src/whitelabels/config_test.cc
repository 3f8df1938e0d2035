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

const std::vector<std::string> kBrandIds = {
    "quorvale", "dranmek", "vusk",   "ferolin", "trimbok",      "zarvocloud", "zembra", "olvastro",
    "kestrune", "bralwick", "yelvane", "wistra", "grondelcloud", "grondelsky", "ulvask"};

// 8-4-4-4-12 upper-case hexadecimal.
bool isBareGuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !(std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] >= 'A' && s[i] <= 'F')))
      return false;
  }
  return true;
}

bool isBracedGuid(const std::string& s) {
  return s.size() == 38 && s.front() == '{' && s.back() == '}' && isBareGuid(s.substr(1, 36));
}

TEST(BrandFiles, EveryBrandDecodesWithItsOwnIdAndRequiredValues) {
  logger::Capture log;
  for (const std::string& id : kBrandIds) {
    SCOPED_TRACE(id);
    auto config = loadWhitelabelConfig(id);
    ASSERT_TRUE(config.has_value()) << config.error().Message();
    EXPECT_EQ(config->ID, id);
    for (const std::string* value : {&config->Name, &config->AppName, &config->BrandCode, &config->Domain,
                                     &config->LegalEntity, &config->ReverseDNS}) {
      EXPECT_FALSE(value->empty());
    }
    EXPECT_EQ(config->Domain.find("://"), std::string::npos) << "Domain is a host; WebAppFallback adds https://";
    if (config->HadOldClient) {
      EXPECT_TRUE(isBracedGuid(config->OldAppShellFolderGUID)) << config->OldAppShellFolderGUID;
      EXPECT_FALSE(config->OldOrganizationName.empty());
      EXPECT_FALSE(config->OldApplicationName.empty());
    }
    Whitelabel brand(*config);
    EXPECT_TRUE(brand.LogoLight().starts_with("<svg"));
    EXPECT_TRUE(brand.LogoDark().starts_with("<svg"));
  }
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

TEST(BrandFiles, WindowsIdentifiersAreWellFormedAndDistinctAcrossBrands) {
  std::map<std::string, std::string> owner;  // bare upper-case GUID -> where it was seen
  auto claim = [&](const std::string& guid, const std::string& where) {
    std::string bare = guid.size() == 38 ? guid.substr(1, 36) : guid;
    auto [it, fresh] = owner.emplace(bare, where);
    EXPECT_TRUE(fresh) << where << " repeats " << it->second;
  };
  for (const std::string& id : kBrandIds) {
    SCOPED_TRACE(id);
    auto config = loadWhitelabelConfig(id);
    ASSERT_TRUE(config.has_value());
    const WindowsGUIDs& g = config->WindowsGUIDs;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"MSIUpgradeCode", g.MSIUpgradeCode},
             {"ZarvoUpdateID", g.ZarvoUpdateID},
             {"BundleUpgradeCode", g.BundleUpgradeCode},
             {"VSSGUID", g.VSSGUID}}) {
      EXPECT_TRUE(isBareGuid(value)) << name << " " << value;
      claim(value, id + "." + name);
    }
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"ShellFolderGUID", g.ShellFolderGUID},
             {"UpdatedIconUUID", g.UpdatedIconUUID},
             {"WorkingIconUUID", g.WorkingIconUUID},
             {"ErrorIconUUID", g.ErrorIconUUID},
             {"ContextMenuUUID", g.ContextMenuUUID},
             {"ModernContextMenuUUID", g.ModernContextMenuUUID}}) {
      EXPECT_TRUE(isBracedGuid(value)) << name << " " << value;
      claim(value, id + "." + name);
    }
    if (config->HadOldClient) claim(config->OldAppShellFolderGUID, id + ".OldAppShellFolderGUID");
  }
}

TEST(BrandFiles, ReverseDnsIdentifiersAreDistinctAcrossBrands) {
  std::map<std::string, std::string> owner;
  for (const std::string& id : kBrandIds) {
    auto config = loadWhitelabelConfig(id);
    ASSERT_TRUE(config.has_value());
    for (const std::string* value : {&config->ReverseDNS, &config->OldReverseDNS, &config->Domain}) {
      if (value->empty()) continue;
      auto [it, fresh] = owner.emplace(*value, id);
      EXPECT_TRUE(fresh) << *value << " of " << id << " is also " << it->second << "'s";
    }
  }
}

TEST(DecodeWhitelabelConfig, MissingAndNullKeysLeaveFieldsEmptyAndUnknownKeysAreIgnored) {
  auto config = decodeWhitelabelConfig(R"({
      "Name": "Acme", "ShortName": null, "Unknown": [1, 2],
      "WindowsGUIDs": {"VSSGUID": "V", "Other": 3}})");
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  WhitelabelConfig expected;
  expected.Name = "Acme";
  expected.WindowsGUIDs.VSSGUID = "V";
  EXPECT_EQ(*config, expected);

  auto empty = decodeWhitelabelConfig("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, WhitelabelConfig{});
}

TEST(DecodeWhitelabelConfig, KeysMatchFieldNamesExactly) {
  auto config = decodeWhitelabelConfig(R"({"name": "lower", "Name": "Exact", "HadOldClient": true})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->Name, "Exact");
  EXPECT_TRUE(config->HadOldClient);
}

TEST(DecodeWhitelabelConfig, MalformedOrMistypedFilesFail) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"Name": "x",})", "parse_error"},
           {R"(["Name"])", "expected an object"},
           {R"({"Name": 7})", "Name: expected a string, got number"},
           {R"({"HadOldClient": "true"})", "HadOldClient: expected a boolean, got string"},
           {R"({"WindowsGUIDs": "x"})", "WindowsGUIDs: expected an object"},
           {R"({"WindowsGUIDs": {"VSSGUID": false}})", "WindowsGUIDs: VSSGUID: expected a string, got boolean"},
       }) {
    SCOPED_TRACE(c.json);
    auto config = decodeWhitelabelConfig(c.json);
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().Message().find(c.message_part), std::string::npos) << config.error().Message();
  }
}

TEST(DecodeWhitelabelConfig, HostileFilesFailWithoutACrash) {
  for (const auto& c : testing_support::HostileDocuments(
           [](std::string_view value) { return R"({"Name": "x", "Extra": )" + std::string(value) + "}"; })) {
    SCOPED_TRACE(c.name);
    auto config = decodeWhitelabelConfig(c.text);
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().Message().find(c.error), std::string::npos) << config.error().Message();
  }
}

TEST(LoadWhitelabelConfig, UnknownBrandIsAnErrorWithOneWarningLine) {
  logger::Capture log;
  auto config = loadWhitelabelConfig("nosuch");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().Message(), "open config/data/nosuch.json: file does not exist");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "warning: could not open config file: open config/data/nosuch.json: file does not "
                             "exist nosuch"});
}

}  // namespace
}  // namespace whitelabels
