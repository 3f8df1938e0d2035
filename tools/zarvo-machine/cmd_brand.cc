// The names this build gives the client on a machine, for scripts:
//
//   brand
//       one NAME='value' line each (shell-quoted), to be read with eval
#include <fmt/format.h>

#include <string>

#include "buildinfo/buildinfo.h"
#include "commands.h"
#include "whitelabels/current.h"

namespace zarvo_machine {
namespace {

// 'text' for a POSIX shell: every ' written as '\''.
std::string ShellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int Brand(std::span<const std::string_view> args) {
  if (!args.empty()) return UsageError("brand takes no arguments");
  const auto& brand = whitelabels::CurrentConfig();
  const auto guids = brand.WindowsGUIDs();
  const std::pair<const char*, std::string> values[] = {
      {"brand_name", brand.Name()},
      {"updater_name", brand.WindowsUpdaterName()},
      {"app_exe_name", brand.WindowsExecutableName()},
      {"data_folder_name", brand.DataFolderName()},
      {"safe_app_name", brand.SafeAppName()},
      {"vss_service_name", brand.WindowsVSSServiceName()},
      {"registry_root", brand.RegistryServiceDiscoveryRoot()},
      // The class ids of the shell extension's overlays and context menu.
      {"shellext_clsids", fmt::format("{} {} {} {}", guids.updated_icon_uuid, guids.working_icon_uuid,
                                      guids.error_icon_uuid, guids.context_menu_uuid)},
      {"release_key", buildinfo::kTavrilonName},
      {"channel", buildinfo::kChannel},
      {"version", buildinfo::kVersion},
      {"release_server", buildinfo::kReleaseServer},
  };
  for (const auto& [name, value] : values) fmt::print("{}={}\n", name, ShellQuoted(value));
  return kExitOk;
}

}  // namespace zarvo_machine
