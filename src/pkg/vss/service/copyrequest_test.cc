// Copy requests from client processes of the simulated machine to a service
// running in this process.
#include "pkg/vss/service/copyrequest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pkg/file/fsutil/fsutil.h"
#include "pkg/path/files/files.h"
#include "pkg/process/windowsservices/windowsservices.h"
#include "pkg/vss/service/rpcserver.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/service.h"
#include "platform/win32_error.h"
#include "simcontrol/process.h"
#include "simcontrol/security.h"
#include "simcontrol/service.h"
#include "testing/scratch_machine.h"

namespace vssservice {
namespace {

namespace security = platform::security;
using platform::process::ProcessIdentity;

// Call both starts this path as the process image and passes it as the first argument, by the
// usual convention for argument zero.
constexpr const char* kTool = "C:\\Tools\\vss_client.exe";
// The call log that one test reads sits beside this image, under the same path with a suffix.
constexpr const char* kVssImage = "C:\\Windows\\System32\\vssvc.exe";

// Gives each test its own simulated machine with a server running in the test process, while the
// client runs as a separate process under a chosen identity. No VSS service exists until a test
// adds one.
class CopyRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server lives in this process, so the process takes on SYSTEM before the server starts.
    machine_.RunAs(security::kSidLocalSystem, true);
    // The temporary folder of SYSTEM, whose volume must have room.
    std::filesystem::create_directories(machine_.Host("C:\\Windows\\SystemTemp"));
    machine_.InstallProgram(ZARVO_VSS_CLIENT, kTool);
    auto started = server_.Start();
    ASSERT_TRUE(started) << started.error().Message();
    // The session has to exist before bob's identity can carry it, and both results are asserted
    // before they are dereferenced.
    auto session = security::Logon(machine_.Root(), "bob");
    ASSERT_TRUE(session);
    auto bob = security::LookupAccountName("bob");
    ASSERT_TRUE(bob);
    bob_ = ProcessIdentity{*bob, false, *session};
  }
  void TearDown() override { EXPECT_TRUE(server_.Stop()); }

  // Registers the Volume Shadow Copy service (stopped), with these arguments.
  void AddVssService(std::vector<std::string> args = {}) {
    // The program is put in place first, so that the service entry added next points at a file
    // that exists. A failed ASSERT in this helper leaves only the helper, and the test goes on.
    machine_.InstallProgram(ZARVO_FAKE_SERVICE, kVssImage);
    ASSERT_TRUE(platform::service::AddService(machine_.Root(), {"VSS", kVssImage, std::move(args)}));
  }

  // Runs the client as `who`; "ok" or the call's error text.
  std::string Call(const ProcessIdentity& who, const std::vector<std::string>& call) {
    // Each call writes to its own file, result0.txt, then result1.txt, so an answer left by an
    // earlier call can't be taken for this one.
    const std::string result = fmt::format("C:\\Tools\\result{}.txt", calls_++);
    // The port is known only once the server has started, so it is handed to the client on the
    // command line.
    std::vector<std::string> args{kTool, result, "--port", std::to_string(server_.ListenPort())};
    args.insert(args.end(), call.begin(), call.end());
    platform::process::StartOptions options;
    // The answer is read from the result file, which is complete only after the client has ended.
    options.wait = true;
    auto run = platform::process::StartProcessAs(machine_.Root(), who, kTool,
                                                 platform::process::BuildCommandLine(args), options);
    // This text can't be mistaken for "ok" or for an "rpc error" answer.
    if (!run) return "start failed: " + run.error().Message();
    return machine_.ReadFile(result);
  }
  std::string Copy(const ProcessIdentity& who, const std::string& source, const std::string& destination) {
    return Call(who, {"copy", source, destination});
  }

  // Lets only SYSTEM and administrators into a folder.
  void Protect(const std::string& folder) {
    std::filesystem::create_directories(machine_.Host(folder));
    const std::vector<std::string> trusted{security::kSidLocalSystem, security::kSidAdministrators};
    const auto record = security::AllowOnly("", trusted, trusted, true);
    // Only the access list is named in the flags, so the folder's owner is not part of the change.
    ASSERT_TRUE(security::SetNamedSecurityInfo(folder, security::kDaclSecurityInformation, record));
  }

  const ProcessIdentity system_{security::kSidLocalSystem, true, 0};
  ProcessIdentity bob_;
  // Declared before server_, so it is built first and destroyed last: the server never outlives
  // the machine it works on.
  testing_support::ScratchMachine machine_{{.users = {"alice", "bob"}}};
  RpcServer server_;
  int calls_ = 0;
};

// No VSS service is registered here, so the answer can't depend on one.
TEST_F(CopyRequestTest, PingAnswersAnyAccount) {
  EXPECT_EQ(Call(bob_, {"ping"}), "ok");
}

TEST_F(CopyRequestTest, CopiesALockedFileAfterStartingAStoppedVssService) {
  AddVssService();
  machine_.WriteFile("C:\\Data\\mail.pst", "mailbox content");
  std::filesystem::create_directories(machine_.Host("C:\\Out"));
  // The hold lasts to the end of the test, so the file is still locked while the copy runs.
  auto held = platform::fs::HoldExclusive("C:\\Data\\mail.pst");
  ASSERT_TRUE(held);
  logger::Capture log;

  // The source is written with forward slashes on purpose. The log line expected below repeats the
  // text as received, although the copy itself runs on the converted path.
  EXPECT_EQ(Copy(system_, "C:/Data/mail.pst", "C:\\Out\\mail.pst"), "ok");

  EXPECT_EQ(machine_.ReadFile("C:\\Out\\mail.pst"), "mailbox content");
  EXPECT_TRUE(log.Contains("vss:api: started VSS service"));
  EXPECT_TRUE(log.Contains("vss:api: copyrequest [C:/Data/mail.pst] => [C:\\Out\\mail.pst]"));
  EXPECT_TRUE(log.Contains("vss:api copyrequest ok"));
  auto state = windowsservices::QueryServiceState("VSS");
  ASSERT_TRUE(state);
  // CopyFile doesn't query the state again after its start request, so a service that is still
  // starting is accepted here too.
  EXPECT_NE(*state, platform::service::kServiceStopped);
}

TEST_F(CopyRequestTest, StartPendingVssServiceIsNotStartedAgain) {
  // Thirty seconds keeps the service in its starting state while the request below is served.
  AddVssService({"--start-delay-ms", "30000"});
  ASSERT_TRUE(windowsservices::EnsureStartedService("VSS"));
  // A failed query turns into 0, which is no service state, so the assertion fails instead of
  // reading a missing value.
  ASSERT_EQ(windowsservices::QueryServiceState("VSS").value_or(0), platform::service::kServiceStartPending);
  machine_.WriteFile("C:\\Data\\a.txt", "a");
  logger::Capture log;

  EXPECT_EQ(Copy(system_, "C:\\Data\\a.txt", "C:\\Data\\b.txt"), "ok");

  EXPECT_EQ(machine_.ReadFile("C:\\Data\\b.txt"), "a");
  std::ifstream calls(machine_.Host(std::string(kVssImage) + ".calls.jsonl"));
  int processes = 0;
  // find gives npos when the text is absent, so the comparison adds 1 for a matching line and 0
  // for another.
  for (std::string line; std::getline(calls, line);) processes += line.find(R"("process")") != std::string::npos;
  // The one process comes from the test's own start above. CopyFile also calls
  // EnsureStartedService, because start pending is not running, and that must not launch a second
  // one.
  EXPECT_EQ(processes, 1);
}

TEST_F(CopyRequestTest, FailedChecksAnswerWithTheirErrorAndCopyNothing) {
  machine_.WriteFile("C:\\Data\\a.txt", "a");
  // A sparse source larger than the free space of the temporary folder's volume.
  auto space = fsutil::FreeDiskSpace(localpath::NewFromAbsolute("C:\\"));
  ASSERT_TRUE(space);
  machine_.WriteFile("C:\\Data\\huge.bin", "");
  // Free space can't exceed the volume's total, so a source of exactly that size fails CheckRoom
  // however much is free at the moment.
  std::filesystem::resize_file(machine_.Host("C:\\Data\\huge.bin"), space->total_bytes);

  // The expected texts are taken from the same failing calls, so the test doesn't fix the system's
  // wording.
  const auto missing = files::Stat(localpath::NewFromAbsolute("C:\\Data\\missing.txt"));
  ASSERT_FALSE(missing);
  // Has to run before add_broken_service, while "VSS" is still unknown, to give the error that the
  // third case meets.
  const auto no_service = windowsservices::QueryServiceState("VSS");
  ASSERT_FALSE(no_service);
  // A Volume Shadow Copy service whose program is missing cannot start.
  auto add_broken_service = [this] {
    ASSERT_TRUE(platform::service::AddService(machine_.Root(), {"VSS", "C:\\Windows\\missing.exe", {}}));
  };
  struct Case {
    std::string source;
    std::string want_prefix;
    std::string log;
    std::function<void()> before;
  };
  // The cases follow the order of the checks in CopyFile: stat, room, service state, service
  // start. The broken service stays registered once added, so its case must remain last.
  const Case cases[] = {
      {"C:\\Data\\missing.txt",
       "rpc error: code = 2 desc = stat C:\\Data\\missing.txt: " + platform::SystemMessage(*missing.error().Code()), "",
       {}},
      {"C:\\Data\\huge.bin",
       fmt::format("rpc error: code = 2 desc = could not fit file of size {} bytes in TEMP as there is only ",
                   space->total_bytes),
       "", {}},
      {"C:\\Data\\a.txt", "rpc error: code = 2 desc = IsServiceRunning: " + no_service.error().Message(),
       "vss:api: could not detect VSS service " + no_service.error().Message(), {}},
      {"C:\\Data\\a.txt", "rpc error: code = 2 desc = EnsureStartedService: ",
       "vss:api: could not start VSS service ", add_broken_service},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    logger::Capture log;
    const std::string got = Copy(system_, c.source, "C:\\Data\\out.txt");
    // Only the beginning is compared, since the number of free bytes and the reason for the failed
    // start are not known beforehand.
    EXPECT_TRUE(got.starts_with(c.want_prefix)) << c.source << ": " << got;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.Contains(c.log)) << c.source;
    }
    // CopyFile first logs this word just before DoVssCopy, so its absence shows that the request
    // ended in the checks.
    EXPECT_FALSE(log.Contains("copyrequest")) << c.source;
    EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\Data\\out.txt"))) << c.source;
  }
}

TEST_F(CopyRequestTest, CallersAccountMustReadTheSourceAndWriteTheDestination) {
  AddVssService();
  Protect("C:\\Secret");
  machine_.WriteFile("C:\\Secret\\key.txt", "secret");
  machine_.WriteFile("C:\\Users\\bob\\Desktop\\note.txt", "note");
  // Code 7 is PERMISSION_DENIED, whereas the failures in the test above come back as code 2,
  // UNKNOWN.
  const std::string denied = "rpc error: code = 7 desc = access denied: " + bob_.sid;
  struct Case {
    std::string source;
    std::string destination;
    std::string want;
  };
  // Each refused case breaks one rule only: the first has a destination bob may write, the second
  // a source he may read. The third pairs the two permitted sides.
  const Case cases[] = {
      {"C:\\Secret\\key.txt", "C:\\Users\\bob\\Desktop\\key.txt", denied + " may not read C:\\Secret\\key.txt"},
      {"C:\\Users\\bob\\Desktop\\note.txt", "C:\\Secret\\note.txt", denied + " may not create a file in C:\\Secret"},
      {"C:\\Users\\bob\\Desktop\\note.txt", "C:\\Users\\bob\\Desktop\\copy.txt", "ok"},
  };
  for (const auto& c : cases) {
    logger::Capture log;
    EXPECT_EQ(Copy(bob_, c.source, c.destination), c.want) << c.source << " => " << c.destination;
    // The request line is logged after CheckCallerMayCopy, so a refused call must leave none.
    EXPECT_EQ(log.Contains("copyrequest ["), c.want == "ok") << c.source;
    EXPECT_EQ(std::filesystem::exists(machine_.Host(c.destination)), c.want == "ok") << c.destination;
  }
  // SYSTEM may copy anything.
  EXPECT_EQ(Copy(system_, "C:\\Secret\\key.txt", "C:\\Secret\\key2.txt"), "ok");
}

TEST(CheckRoomTest, NeedsStrictlyMoreThanTheSizeAndTheHeadRoom) {
  struct Case {
    std::uint64_t size;
    std::int64_t free;
    std::string error;  // empty: room enough
  };
  const std::string mib200 = std::to_string(kHeadRoom);
  // With size 10, kHeadRoom + 10 free leaves exactly the head room and fails, while one byte more
  // passes. The largest size guards the comparison made before the subtraction:
  // 9223372036854775807 minus 18446744073709551615 would wrap to 9223372036854775808 and look like
  // ample room. Likewise -1 must be caught before the cast, which would turn it into the largest
  // unsigned value.
  const Case cases[] = {
      {0, kHeadRoom, "could not fit file of size 0 bytes in TEMP as there is only " + mib200 + " bytes free"},
      {0, kHeadRoom + 1, ""},
      {10, kHeadRoom + 10, "could not fit file of size 10 bytes in TEMP as there is only " +
                               std::to_string(kHeadRoom + 10) + " bytes free"},
      {10, kHeadRoom + 11, ""},
      {~std::uint64_t{0}, INT64_MAX,
       "could not fit file of size 18446744073709551615 bytes in TEMP as there is only 9223372036854775807 bytes free"},
      {0, -1, "could not detect freespace on drive hosting TEMP. aborting"},
  };
  for (const auto& c : cases) {
    auto room = CheckRoom(c.size, c.free);
    // Success is mapped to an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(room ? std::string() : room.error().Message(), c.error) << c.size << " in " << c.free;
  }
}

}  // namespace
}  // namespace vssservice
