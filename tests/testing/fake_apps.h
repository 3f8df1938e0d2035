// Stand-in desktop applications of a simulated machine's users, found by the
// updater through each user's discovery key; what each was sent. Users are
// added to the profile list as the machine's registry allows an elevated or
// SYSTEM caller only: the test runs as one.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/identity.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "update/windows/zarvoupdate/reg/layout.h"
#include "update/windows/zarvoupdate/reg/registry.h"
#include "whitelabels/current.h"

namespace updatecheck::testing {

class FakeApps {
 public:
  explicit FakeApps(const testing_support::ScratchMachine& machine) : machine_(&machine) {
    machine.InstallProgram(ZARVO_FAKE_DESKTOP_APP, kApp);
  }

  // Adds a standard user `name` with a profile in the profile list and logs
  // them on.
  void AddUser(const std::string& name) const {
    auto added = platform::security::AddAccount(machine_->Root(), name, false);
    if (!added) throw std::runtime_error(added.error().Message());
    if (auto on = platform::security::Logon(machine_->Root(), name); !on) {
      throw std::runtime_error(on.error().Message());
    }
    Write(platform::registry::HKLM, std::string(reg::layout::kProfileListKey) + "\\" + added->sid,
          "ProfileImagePath", added->profile);
  }

  // Starts `user`'s application with `flags` (fake_desktop_app's) from
  // `image` (a copy of fake_desktop_app; default the one installed by the
  // constructor) and waits for its discovery record.
  void Start(const std::string& user, std::vector<std::string> flags = {}, const std::string& image = kApp) const {
    const std::string dir = DiscoveryDir(user);
    std::vector<std::string> args{image, "--discovery-dir", dir, "--calls", Calls(user).string()};
    args.insert(args.end(), flags.begin(), flags.end());
    auto info = platform::machine::Load(machine_->Root());
    if (!info) throw std::runtime_error(info.error().Message());
    const auto* account = info->FindAccountByName(user);
    {
      // Written by the user, as the application registers itself (which
      // also loads a hive that was never loaded).
      auto me = platform::CurrentIdentity();
      if (!me) throw std::runtime_error(me.error().Message());
      machine_->RunAs(account->sid, false);
      Write(platform::registry::HKCU, reg::AppRegistryKeyName(reg::layout::kWhereAreYouKey), "DataDir", dir);
      machine_->RunAs(me->sid, me->elevated);
    }
    std::uint32_t session = 1;
    for (const auto& s : info->sessions) {
      if (s.sid == account->sid) session = s.id;
    }
    namespace proc = platform::process;
    auto started = proc::StartProcessAs(machine_->Root(), {account->sid, false, session}, image,
                                        proc::BuildCommandLine(args));
    if (!started) throw std::runtime_error(started.error().Message());
    const auto record = machine_->Host(dir) / "windowsapp";
    if (!testing_support::WaitFor([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10))) {
      throw std::runtime_error("no discovery record from " + user);
    }
  }

  // "<method> <request as JSON>" for every call `user`'s application got.
  [[nodiscard]] std::vector<std::string> Received(const std::string& user) const {
    std::vector<std::string> out;
    for (const auto& call : testing_support::ReadJsonLines(Calls(user))) {
      out.push_back(call["method"].get<std::string>() + " " + call["request"].dump());
    }
    return out;
  }

 private:
  static constexpr const char* kApp = "C:\\Tools\\fake_desktop_app.exe";

  static void Write(platform::registry::Root hive, const std::string& path, std::string_view name,
                    std::string_view text) {
    auto key = platform::registry::Key::CreateKey(hive, path, platform::registry::KEY_ALL_ACCESS);
    if (!key) throw std::runtime_error(path + ": " + key.error().Message());
    if (auto set = key->first.SetStringValue(name, text); !set) throw std::runtime_error(set.error().Message());
  }
  static std::string DiscoveryDir(const std::string& user) {
    return "C:\\Users\\" + user + "\\AppData\\Roaming\\" + whitelabels::CurrentConfig().DataFolderName() +
           "\\ServiceDiscovery";
  }
  [[nodiscard]] std::filesystem::path Calls(const std::string& user) const {
    return machine_->Root() / ("calls-" + user + ".jsonl");
  }

  const testing_support::ScratchMachine* machine_;
};

}  // namespace updatecheck::testing
