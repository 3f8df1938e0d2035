// Removing the brand's start-at-logon entries from every user's hive.
#include "update/windows/zarvoupdate/autostart/autostart.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "whitelabels/whitelabel.h"

namespace autostart {

errors::Status DeleteShouldRunAtStartup(const whitelabels::Whitelabel& brand) {
  const std::string name = brand.DataFolderName();
  auto run = reg::RegistryDeleteForAllUSers(kRunKey, name);
  auto approved = reg::RegistryDeleteForAllUSers(kStartupApprovedRunKey, name);
  return run ? approved : run;
}

}  // namespace autostart
