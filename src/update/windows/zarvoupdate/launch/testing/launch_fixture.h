// A scratch machine with the updater installed in a folder with blanks in
// its name, and helpers to run the launch probe there as an account and read
// what the stand-ins recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_sink/http_sink.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "testing/records.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "whitelabels/current.h"

namespace testing_support {

class LaunchFixture : public ::testing::Test {
 protected:
  // By default alice (an administrator, logged on) and bob (a standard user).
  explicit LaunchFixture(platform::machine::CreateOptions options = {.users = {"alice", "bob"}})
      : machine_(std::move(options)) {
    machine_.InstallProgram(LAUNCH_PROBE, Updater());
  }

  static std::string Root() { return "C:\\Program Files\\Zarvo App"; }
  static std::string Updater() { return Root() + "\\" + whitelabels::CurrentConfig().WindowsUpdaterName(); }
  static std::string App() {
    return Root() + "\\Data\\Current\\" + whitelabels::CurrentConfig().WindowsExecutableName();
  }
  static std::string DiscoveryDir() { return "C:\\Users\\alice\\AppData\\Roaming\\Zarvo\\ServiceDiscovery"; }

  [[nodiscard]] std::string Sid(const std::string& name) const {
    return platform::machine::Load(machine_.Root())->FindAccountByName(name)->sid;
  }
  [[nodiscard]] std::string Alice() const { return Sid("alice"); }

  void Install(const char* program, const std::string& windows_path) const {
    machine_.InstallProgram(program, windows_path);
  }

  // Alice's discovery key names DiscoveryDir() (this test runs as alice).
  void RegisterDiscovery() const {
    namespace reg = platform::registry;
    auto key = reg::Key::CreateKey(reg::HKCU, servicediscovery::KeyPath(), reg::KEY_ALL_ACCESS);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->first.SetStringValue("DataDir", DiscoveryDir()));
  }
  void RemoveDiscoveryKey() const {
    namespace reg = platform::registry;
    (void)reg::DeleteTree(reg::HKCU, servicediscovery::KeyPath());
  }
  void WriteRecord(const std::string& name, std::int64_t pid, std::int64_t port) const {
    std::filesystem::create_directories(machine_.Host(DiscoveryDir()));
    ASSERT_TRUE(servicediscovery::SafeReplaceFile(DiscoveryDir() + "\\" + name,
                                                  servicediscovery::Encode({name, pid, port})));
  }

  // Runs the probe as `sid` and returns its report ({} when it did not run).
  nlohmann::json RunProbe(const std::string& sid, bool elevated, std::vector<std::string> operands,
                          std::uint32_t session = 1) const {
    auto out = machine_.Root() / "probe.json";
    std::filesystem::remove(out);
    std::vector<std::string> args = {Updater(), out.string()};
    args.insert(args.end(), operands.begin(), operands.end());
    namespace proc = platform::process;
    auto ran = proc::StartProcessAs(machine_.Root(), {sid, elevated, session}, Updater(),
                                    proc::BuildCommandLine(args), {.wait = true});
    EXPECT_TRUE(ran) << ran.error().Message();
    if (!ran) return {};
    EXPECT_EQ(ran->exit_code, 0u);
    std::ifstream in(out);
    return nlohmann::json::parse(in, nullptr, false);
  }

  [[nodiscard]] static bool HasLine(const nlohmann::json& report, const std::string& line) {
    for (const auto& logged : report["log"]) {
      if (logged == line) return true;
    }
    ADD_FAILURE() << "no line \"" << line << "\" in " << report["log"].dump(1);
    return false;
  }

  // The calls a stand-in at `windows_path` recorded.
  [[nodiscard]] std::vector<nlohmann::json> Calls(const std::string& windows_path) const {
    return testing_support::Calls(machine_, windows_path);
  }
  // Waits up to 10 s for `n` calls (programs started without waiting).
  [[nodiscard]] std::vector<nlohmann::json> WaitForCalls(const std::string& windows_path, std::size_t n) const {
    std::vector<nlohmann::json> calls;
    const auto arrived = [&] {
      calls = Calls(windows_path);
      return calls.size() >= n;
    };
    if (!testing_support::WaitFor(arrived, std::chrono::seconds(10))) {
      ADD_FAILURE() << calls.size() << " of " << n << " calls of " << windows_path << " after 10 s";
    }
    return calls;
  }

  // The launch journal.
  [[nodiscard]] std::vector<nlohmann::json> Launches() const { return testing_support::Launches(machine_); }
  [[nodiscard]] nlohmann::json LastLaunch() const {
    auto lines = Launches();
    return lines.empty() ? nlohmann::json() : lines.back();
  }

  // The stand-in desktop application runs as alice with its record in
  // DiscoveryDir(); returns once the record is published.
  platform::process::ProcessInformation StartDesktopApp() {
    namespace proc = platform::process;
    const std::string app = "C:\\Tools\\fake_desktop_app.exe";
    Install(ZARVO_FAKE_DESKTOP_APP, app);
    std::vector<std::string> args = {app, "--discovery-dir", DiscoveryDir()};
    auto started = proc::StartProcessAs(machine_.Root(), {Alice(), false, 1}, app, proc::BuildCommandLine(args));
    if (!started) throw std::runtime_error(started.error().Message());
    auto record = machine_.Host(DiscoveryDir()) / "windowsapp";
    if (!testing_support::WaitFor([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10))) {
      throw std::runtime_error("the application published no record");
    }
    return std::move(*started);
  }

  static std::unique_ptr<fakes::HttpSink> StartEventSink() {
    auto sink = fakes::HttpSink::Start(fakes::HttpSink::Kind::Events);
    if (!sink) throw std::runtime_error(sink.error().Message());
    return std::move(*sink);
  }

  ScratchMachine machine_;
};

}  // namespace testing_support
