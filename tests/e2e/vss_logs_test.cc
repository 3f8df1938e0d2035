// ZarvoVSS's log in the brand's ProgramData folder, where every user may add
// files: what a standard user plants there before the service's first start
// (he made the folder himself) is never written through; the service, which
// runs as SYSTEM, takes the folder back and keeps its log to SYSTEM and
// Administrators.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "e2e/vss_machine.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/service.h"
#include "simcontrol/machine.h"
#include "whitelabels/current.h"

namespace e2e {
namespace {

namespace fs = platform::fs;
namespace security = platform::security;
namespace svc = platform::service;
namespace stdfs = std::filesystem;

// An existing file with known text shows whether something was written through a link. The DLL
// path is never created by the test, so a link to it dangles and a file appearing there shows
// creation through the link.
constexpr const char* kConfig = "C:\\Windows\\System32\\config.ini";
constexpr const char* kConfigText = "[boot]\nsafe=1\n";
constexpr const char* kMissingDll = "C:\\Windows\\System32\\planted.dll";

std::string Dir() { return whitelabels::CurrentConfig().ProgramDataPath().String(); }
std::string InDir(std::string_view name) { return Dir() + "\\" + std::string(name); }

struct VssPlant {
  std::string name;
  std::function<void()> plant;  // run as bob, in the folder he made
};

// GoogleTest finds this overload by argument lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const VssPlant& p, std::ostream* os) { *os << p.name; }

class VssLogPlanted : public VssMachineTest, public ::testing::WithParamInterface<VssPlant> {};

// The order matters: the system file is written first, bob then makes the folder and plants his
// file, and only afterwards is the service registered and started, so its first start meets what
// he left.
TEST_P(VssLogPlanted, ServiceLogsToItsOwnFileAndLeavesThePlantedTargetsAlone) {
  machine_.WriteFile(kConfig, kConfigText);
  // Later platform calls run as bob, not elevated, which makes him the owner of the folder and of
  // what the plant creates.
  machine_.RunAs(bob_, false);
  ASSERT_TRUE(fs::MkdirAll(Dir()));
  GetParam().plant();
  machine_.RunAs(alice_, false);

  auto service = RegisterService();
  ASSERT_TRUE(svc::StartService(service));
  (void)WaitForState(service, svc::kServiceRunning);
  ASSERT_TRUE(svc::ControlService(service, svc::kServiceControlStop));
  (void)WaitForState(service, svc::kServiceStopped);
  const std::string log = LogTextOnceItHolds("service exit ok");

  EXPECT_EQ(machine_.ReadFile(kConfig), kConfigText) << "a system file written through a link";
  std::error_code ec;
  // symlink_status looks at the path itself without following it, so even a link left under this
  // name would count as existing.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(machine_.Host(kMissingDll), ec))) << "a file made through a link";
  const std::string path = InDir("zarvo-vss.log");
  EXPECT_FALSE(stdfs::is_symlink(machine_.Host(path), ec));
  // OwnFileAsTheLog is the one case that writes this text. For the link cases the check holds
  // trivially.
  EXPECT_EQ(log.find("bob's line"), std::string::npos) << "his file taken as the log";
  auto sd = security::GetNamedSecurityInfo(path);
  ASSERT_TRUE(sd);
  EXPECT_EQ(sd->owner, platform::machine::kSystemSid);
  // The result has two layers: the outer one says whether the check could be made, the inner one
  // whether bob, not elevated, gets read access.
  auto bob_reads = security::AccessCheckForToken(path, security::kFileReadData, {bob_, false, 0});
  ASSERT_TRUE(bob_reads);
  EXPECT_FALSE(*bob_reads) << "the service's log is readable by a standard user";
  auto owner = security::GetNamedSecurityInfo(Dir());
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->owner, security::kSidAdministrators) << "the folder stays bob's";
}

// The lambdas run inside the test body, after the switch to bob. The lock case uses a dangling
// link beside the log, so opening the lock with creation through it would make planted.dll. The
// last argument turns each plant's name into the test's suffix, which must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Logs, VssLogPlanted,
    ::testing::Values(VssPlant{"LinkAsTheLog", [] { (void)fs::CreateSymbolicLink(InDir("zarvo-vss.log"), kConfig); }},
                      VssPlant{"DanglingLinkAsTheLog",
                               [] { (void)fs::CreateSymbolicLink(InDir("zarvo-vss.log"), kMissingDll); }},
                      VssPlant{"LinkAsTheLock",
                               [] { (void)fs::CreateSymbolicLink(InDir("zarvo-vss.log.lock"), kMissingDll); }},
                      VssPlant{"OwnFileAsTheLog",
                               [] {
                                 auto f = fs::OpenFile(InDir("zarvo-vss.log"), fs::kWrite | fs::kCreate);
                                 if (f) (void)f->Write("bob's line\n");
                               }}),
    [](const ::testing::TestParamInfo<VssPlant>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
