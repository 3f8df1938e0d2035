/*
 * Checks the names, folders, registry keys and log texts that a brand's configuration yields. Some
 * tests load an embedded configuration by id and compare it with literal values; others edit a
 * small made-up one, so that a single field decides the result. The older client's data is reached
 * through OldAppConfig, which is empty for a brand that had none. Its tests cover the panic
 * without such a client and the shared ownership that lets the data outlive the brand object.
 */
#include "whitelabels/whitelabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "pkg/logger/logger.h"
#include "whitelabels/current.h"

namespace whitelabels {
namespace {

Whitelabel Load(const char* id) {
  auto config = LoadWhitelabelConfig(id);
  if (!config) throw std::runtime_error(config.error().Message());
  return Whitelabel(std::move(*config));
}

// Gives a brand with just an id, a name and an application name. The edit runs last, so it can
// replace these three too; fields it leaves alone keep the defaults of WhitelabelConfig, which is
// what the fallback tests rely on.
Whitelabel WithConfig(std::function<void(WhitelabelConfig&)> edit) {
  WhitelabelConfig c;
  c.id = "acme";
  c.name = "Acme";
  c.app_name = "Acme Cloud";
  edit(c);
  return Whitelabel(std::move(c));
}

TEST(Whitelabel, CurrentConfigIsThisBuildsBrand) {
  const Whitelabel& current = CurrentConfig();
  EXPECT_EQ(current.Config().id, buildinfo::kBrandId);
  // The same address from both calls shows one shared object, so references to it may be kept.
  EXPECT_EQ(&current, &CurrentConfig());
  EXPECT_EQ(current.Tag(), buildinfo::kWhitelabel);
}

// The folder name and the brand name differ here: folders, registry root and bundle use
// KestruneCloud, while the programs and the service are built from Kestrune.
TEST(Whitelabel, KestruneUsesItsFolderNameAndOwnRealm) {
  Whitelabel k = Load("kestrune");
  EXPECT_EQ(k.DataFolderName(), "KestruneCloud");
  EXPECT_EQ(k.WindowsShortcutFolderName(), "KestruneCloud");
  EXPECT_EQ(k.RegistryServiceDiscoveryRoot(), "Software\\KestruneCloud");
  EXPECT_EQ(k.WindowsUpdaterName(), "KestruneUpdate.exe");
  EXPECT_EQ(k.WindowsExecutableName(), "Kestrune.exe");
  EXPECT_EQ(k.WindowsVSSServiceName(), "KestruneVSSService");
  EXPECT_EQ(k.ShellextPrefix(), "  KestruneExt");
  EXPECT_EQ(k.Tag(), "wl_kestrune");
  EXPECT_EQ(k.TavrilonChannel(), "kestrune");
  EXPECT_EQ(k.SyncFolderName(), "Kestrune Sync");
  EXPECT_EQ(k.Realm(), "kestrune_wl");
  EXPECT_FALSE(k.HasReleaseNotes());
  EXPECT_EQ(k.BundleName(), "KestruneCloud.app");
  EXPECT_EQ(k.CustomerGroupCode(), "KESTRUNE_WL");

  auto old = k.OldAppConfig();
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->OldAppRegistryFolderName(), "Software\\Kestrune\\Kestrune");
  // Inno Setup adds _is1 to the application's id to name its uninstall key, hence the ending.
  EXPECT_EQ(old->OldAppRegistryRoot(), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune_is1");
  EXPECT_EQ(old->InnoSetupUninstallName(), "Kestrune_is1");
  EXPECT_EQ(old->OldAppDataFolderName(), "Kestrune");
  EXPECT_EQ(old->OldWindowsShortcutFolderName(), "Kestrune");
  EXPECT_EQ(old->OldAppShellFolderGUID(), k.Config().old_app_shell_folder_guid);
}

// Updater, shell extension and VSS service take the short name Zarvo, while the executable and the
// data folder take the longer Zarvocloud.
TEST(Whitelabel, ServiceOwnBrandUsesShortNameAndCustChannel) {
  Whitelabel z = Load("zarvocloud");
  EXPECT_EQ(z.ShortName(), "Zarvo");
  EXPECT_EQ(z.WindowsUpdaterName(), "ZarvoUpdate.exe");
  EXPECT_EQ(z.ShellextPrefix(), "  ZarvoExt");
  EXPECT_EQ(z.WindowsVSSServiceName(), "ZarvoVSSService");
  EXPECT_EQ(z.WindowsExecutableName(), "Zarvocloud.exe");
  EXPECT_EQ(z.DataFolderName(), "Zarvocloud");
  EXPECT_EQ(z.TavrilonChannel(), "cust");
  EXPECT_EQ(z.Tag(), "wl_zarvocloud");
  EXPECT_TRUE(z.HasReleaseNotes());
  EXPECT_EQ(z.Realm(), "zarvocloud");
  EXPECT_EQ(z.SecurityGroup(), "T4KQ9WZ2XR.Zarvo");
  EXPECT_EQ(z.FinderExtBundleId(), z.ReverseDNS() + ".ZarvoFinderExtension");
  EXPECT_EQ(z.OldAppConfig()->OldApplicationName(), "ZarvoWorld");
}

TEST(Whitelabel, BralwickHasSeparateShortNameAndNoOldClient) {
  Whitelabel b = Load("bralwick");
  EXPECT_EQ(b.WindowsExecutableName(), "BralwickSky.exe");
  EXPECT_EQ(b.WindowsUpdaterName(), "BralwickUpdate.exe");
  EXPECT_EQ(b.IntercomName(), "bralwick-sky");
  EXPECT_EQ(b.DataFolderName(), "BralwickSky");
  EXPECT_EQ(b.SyncFolderName(), "Bralwick Sky");
  // The two answers belong together: a brand without an older client gives an empty optional,
  // which callers must test before using it.
  EXPECT_FALSE(b.HadOldClient());
  EXPECT_FALSE(b.OldAppConfig().has_value());
}

TEST(Whitelabel, AppNamePunctuationIsDroppedFromSafeNameButBundleKeepsBlanks) {
  struct Case {
    std::string app_name, safe, bundle;
  };
  // The safe name loses apostrophes, hyphens and blanks; the bundle name loses the first two but
  // keeps blanks. So "'-' -" leaves nothing for the safe name and a single blank before .app for
  // the bundle.
  for (const Case& c : std::vector<Case>{
           {"Bob's Cloud-Sync Pro", "BobsCloudSyncPro", "Bobs CloudSync Pro.app"},
           {"Grondel Cloud", "GrondelCloud", "Grondel Cloud.app"},
           {"'-' -", "", " .app"},
           {"Plain", "Plain", "Plain.app"},
       }) {
    Whitelabel w = WithConfig([&](WhitelabelConfig& cfg) {
      cfg.app_name = c.app_name;
      cfg.legal_entity = "Acme AS";
    });
    EXPECT_EQ(w.SafeAppName(), c.safe) << c.app_name;
    EXPECT_EQ(w.BundleName(), c.bundle) << c.app_name;
    EXPECT_EQ(w.ZarvoUpdateTradeMark(), c.safe + " is a registered trademark of Acme AS.");
  }
  Whitelabel overridden = WithConfig([](WhitelabelConfig& cfg) { cfg.bundle_name_override = "Other.app"; });
  EXPECT_EQ(overridden.BundleName(), "Other.app");
}

// A word starts at the beginning or after a hyphen, dot or blank. Digits and underscores count as
// parts of a word, so in "a1b-9c" neither b nor c is raised, and "qorb_no" changes at its first
// letter alone.
TEST(Whitelabel, DesignSystemNameCapitalisesEachWord) {
  for (const auto& [id, expected] : std::vector<std::pair<std::string, std::string>>{
           {"kestrune", "Kestrune"},
           {"grondel-cloud", "Grondel-Cloud"},
           {"qorb_no", "Qorb_no"},
           {"mobo.sky 2x", "Mobo.Sky 2x"},
           {"a1b-9c", "A1b-9c"},
           {"--x", "--X"},
           {"", ""},
       }) {
    Whitelabel w = WithConfig([&](WhitelabelConfig& cfg) { cfg.id = id; });
    EXPECT_EQ(w.DesignSystemName(), expected) << id;
    EXPECT_EQ(w.Scheme(), expected) << id;
  }
}

TEST(Whitelabel, FallbacksApplyOnlyToEmptyFields) {
  Whitelabel bare = WithConfig([](WhitelabelConfig&) {});
  EXPECT_EQ(bare.ShortName(), "Acme");
  EXPECT_EQ(bare.DataFolderName(), "Acme");
  EXPECT_EQ(bare.Realm(), "acme");
  EXPECT_EQ(bare.IntercomName(), "acme");
  EXPECT_EQ(bare.SyncFolderName(), "Acme Cloud");

  // Mixed case and a hyphen show which results are normalised: the tag and the channel are
  // lower-cased, the Finder extension turns Ac-me into Acme, and the log file keeps the name as it
  // is.
  Whitelabel mixed = WithConfig([](WhitelabelConfig& cfg) {
    cfg.id = "AcMe";
    cfg.name = "Ac-me";
    cfg.reverse_dns = "example.acme";
    cfg.domain = "app.acme.example";
  });
  EXPECT_EQ(mixed.Tag(), "wl_acme");
  EXPECT_EQ(mixed.TavrilonChannel(), "acme");
  EXPECT_EQ(mixed.FinderExtBundleId(), "example.acme.AcmeFinderExtension");
  EXPECT_EQ(mixed.WebAppFallback(), "https://app.acme.example");
  EXPECT_EQ(mixed.MacAppLogfileName(), "Ac-me.log");
}

TEST(Whitelabel, LogoIsTheEmbeddedSvgAndAMissingOneLogsOnce) {
  Whitelabel k = Load("kestrune");
  logger::Capture log;
  EXPECT_NE(k.LogoLight(), k.LogoDark());
  EXPECT_TRUE(k.LogoLight().ends_with("</svg>\n"));
  // Checked before the missing brand is asked for, since the same capture then collects the two
  // error lines, one for each variant.
  EXPECT_TRUE(log.Lines().empty());

  Whitelabel missing = WithConfig([](WhitelabelConfig& cfg) { cfg.id = "nosuch"; });
  EXPECT_EQ(missing.LogoLight(), "");
  EXPECT_EQ(missing.LogoDark(), "");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "error loading logo nosuch open config/data/logo/nosuch.svg: file does not exist",
                             "error loading logo nosuch.dark open config/data/logo/nosuch.dark.svg: file does not "
                             "exist"}));
}

TEST(WhitelabelOldDesktopData, EveryOperationButDisplayNamePanicsWithoutOldClient) {
  auto config = LoadWhitelabelConfig("bralwick");
  ASSERT_TRUE(config.has_value());
  // Built straight from the configuration, because OldAppConfig hands out nothing for this brand.
  WhitelabelOldDesktopData old(std::make_shared<const WhitelabelConfig>(*config));

  EXPECT_EQ(old.OldAppBundleDisplayName(), "Bralwick Sky");
  std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"InnoSetupUninstallName", [&] { (void)old.InnoSetupUninstallName(); }},
      {"OldAppDataFolderName", [&] { (void)old.OldAppDataFolderName(); }},
      {"OldAppRegistryFolderName", [&] { (void)old.OldAppRegistryFolderName(); }},
      {"OldAppRegistryRoot", [&] { (void)old.OldAppRegistryRoot(); }},
      {"OldAppShellFolderGUID", [&] { (void)old.OldAppShellFolderGUID(); }},
      {"OldApplicationName", [&] { (void)old.OldApplicationName(); }},
      {"OldReverseDns", [&] { (void)old.OldReverseDns(); }},
      {"OldWindowsShortcutFolderName", [&] { (void)old.OldWindowsShortcutFolderName(); }},
  };
  for (const auto& [name, call] : operations) {
    // Caught by hand so that the panic's text can be compared as well as its type. The failure for
    // a missing panic is not fatal, so the remaining operations are still tried.
    try {
      call();
      ADD_FAILURE() << name << " did not panic";
    } catch (const errors::Panic& p) {
      EXPECT_STREQ(p.what(), "old app config is not available for this whitelabel") << name;
    }
  }
}

TEST(WhitelabelOldDesktopData, OutlivesTheWhitelabelThatHandedItOut) {
  // The brand object is a temporary that is gone after this statement; the old data must therefore
  // share ownership of the configuration instead of pointing into the brand.
  std::optional<WhitelabelOldDesktopData> old = Load("vusk").OldAppConfig();
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->OldWindowsShortcutFolderName(), "VUSK Cloud");
  EXPECT_EQ(old->OldAppRegistryFolderName(), "Software\\Vusk\\Vusk");
}

}  // namespace
}  // namespace whitelabels
