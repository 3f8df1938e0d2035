// A simulated machine with the real ZarvoVSS program on it, for whole-program
// tests of the shadow-copy service.
//
// The machine has alice (administrator, logged on at the console) and bob (a
// standard user); ZarvoVSS is installed under C:\Program Files\Zarvo, the
// Volume Shadow Copy service "VSS" is a registered stand-in service, and the
// client tool (a desktop client that runs as any account) is installed beside
// it. Every process left on the machine is ended when the test ends (by the
// scratch machine).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/process/servicediscovery/servicediscovery.h"
#include "pkg/rpc/vss/client.h"
#include "platform/process.h"
#include "platform/service.h"
#include "testing/scratch_machine.h"

namespace e2e {

inline constexpr const char* kVssExe = "C:\\Program Files\\Zarvo\\ZarvoVSS.exe";
inline constexpr const char* kClientExe = "C:\\Program Files\\Zarvo\\vss_client.exe";

class VssMachineTest : public ::testing::Test {
 protected:
  VssMachineTest();

  // Starts ZarvoVSS on a console as SYSTEM (session 0) with `args`.
  platform::process::ProcessInformation StartOnConsole(const std::vector<std::string>& args);

  // Registers ZarvoVSS as the brand's service (zarvo-machine service add) and
  // opens it with full access as an elevated alice; does not start it.
  platform::service::Service RegisterService();
  // The brand's service name ("<SN>VSSService").
  static std::string ServiceName();

  // The discovery record of the service, once it names `pid` (waits up to
  // 15 s; a test failure and nullopt otherwise).
  std::optional<servicediscovery::Service> WaitForRecord(std::uint32_t pid);
  // The record file's Windows path, and whether it exists now.
  static std::string RecordPath();
  [[nodiscard]] bool RecordExists() const;

  // A client found through the discovery record, trusting the certificate of
  // the machine's credential setting (as a desktop client does); nullopt
  // (and a test failure) when there is none.
  std::optional<rpcvss::Client> Connect();

  // A run of the client tool: its process and its result file.
  struct Call {
    platform::process::ProcessInformation process;
    std::string result;  // Windows path
  };
  // Starts the client tool as `sid` (elevated or not; in its session when it
  // is logged on) with "ping" or "copy <source> <destination>".
  Call StartCall(std::string_view sid, const std::vector<std::string>& args, bool elevated = false);
  // Waits for the call to end (up to 60 s): "ok" or the call's error text.
  std::string Finish(const Call& call);
  std::string CallAs(std::string_view sid, const std::vector<std::string>& args, bool elevated = false) {
    return Finish(StartCall(sid, args, elevated));
  }

  // Sends SIGINT (Ctrl+C) to a console program and waits for it to end;
  // returns its exit code.
  static std::uint32_t Interrupt(const platform::process::ProcessInformation& started);

  // Waits until the service reaches `state` (up to 15 s).
  static platform::service::ServiceStatus WaitForState(const platform::service::Service& service,
                                                       std::uint32_t state);

  // The content of the service's log file in the brand's ProgramData folder
  // ("" when there is none).
  [[nodiscard]] std::string LogText() const;
  // The log once it holds `text`, waiting up to 15 s: the service writes its
  // last lines after it has reported itself stopped.
  [[nodiscard]] std::string LogTextOnceItHolds(std::string_view text) const;

  testing_support::ScratchMachine machine_;
  std::string alice_;
  std::string bob_;
};

}  // namespace e2e
