// The brand's older client, installed as its installer did:
//
//   oldclient install DIR [--brand ID] [--user NAME]... [--local NAME]... [--exit-code N]
//
// installs it with the names of the brand (default: this build's) for the
// named users (--local: that user's data lies under AppData\Local), with its
// uninstaller scripted to exit with N; prints the program folder and the
// running client's process id.
#include <fmt/format.h>

#include <charconv>
#include <string>

#include "commands.h"
#include "simcontrol/oldclient.h"
#include "whitelabels/config.h"
#include "whitelabels/current.h"
#include "whitelabels/whitelabel.h"

namespace zarvo_machine {
namespace {

namespace oldclient = platform::oldclient;

errors::Result<oldclient::OldClientNames> BrandNames(std::string_view id) {
  std::optional<whitelabels::Whitelabel> loaded;
  if (!id.empty()) {
    ZARVO_ASSIGN_OR_RETURN(auto config, whitelabels::LoadWhitelabelConfig(id));
    loaded.emplace(std::move(config));
  }
  const whitelabels::Whitelabel& brand = loaded ? *loaded : whitelabels::CurrentConfig();
  auto old = brand.OldAppConfig();
  if (!old) return errors::Failf("brand {} had no older client", brand.Config().id);
  return oldclient::OldClientNames{old->OldAppBundleDisplayName(), old->OldAppRegistryRoot(),
                                   old->OldAppRegistryFolderName(), old->OldAppDataFolderName(),
                                   old->OldWindowsShortcutFolderName()};
}

}  // namespace

int OldClient(std::span<const std::string_view> args) {
  constexpr std::string_view kUsage =
      "oldclient takes install DIR [--brand ID] [--user NAME]... [--local NAME]... [--exit-code N]";
  if (args.size() < 2 || args[0] != "install") return UsageError(kUsage);
  oldclient::OldClientOptions options;
  options.client_program = ZARVO_FAKE_OLD_CLIENT;
  options.uninstaller_program = ZARVO_FAKE_OLD_UNINSTALLER;
  std::string brand;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (i + 1 == args.size()) return UsageError(kUsage);
    std::string_view option = args[i], value = args[++i];
    if (option == "--brand") {
      brand = value;
    } else if (option == "--user") {
      options.users.emplace_back(value);
    } else if (option == "--local") {
      options.local_data_users.emplace_back(value);
    } else if (option == "--exit-code") {
      int code = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), code);
      if (ec != std::errc() || end != value.data() + value.size()) {
        return UsageError(fmt::format("--exit-code takes a number, not \"{}\"", value));
      }
      options.uninstaller_exit_code = code;
    } else {
      return UsageError(fmt::format("unknown option \"{}\"", option));
    }
  }
  auto names = BrandNames(brand);
  if (!names) return Failure("oldclient install", names.error());
  options.names = *names;
  auto installed = oldclient::InstallOldClient(ActAsOperator(args[1]), options);
  if (!installed) return Failure("oldclient install", installed.error());
  fmt::print("{}\n", installed->program_folder);
  if (installed->pid) fmt::print("pid {}\n", *installed->pid);
  return kExitOk;
}

}  // namespace zarvo_machine
