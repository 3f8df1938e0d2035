// Known folders and COM initialisation per thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/knownfolder.h"
#include "simcontrol/machine.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform {
namespace {

using sim::testutil::CodeOf;
using sim::testutil::TextOf;

TEST(ComInitTest, CountsPerThreadAndRefusesAnotherModel) {
  // The extra flag shows that only the model bit is compared: the next call omits it and is still
  // accepted.
  constexpr std::uint32_t kApartment = kCoinitApartmentThreaded | kCoinitDisableOle1Dde;
  EXPECT_EQ(CoInitializeEx(kApartment), kS_OK);
  EXPECT_EQ(CoInitializeEx(kCoinitApartmentThreaded), kS_FALSE);
  // The refusal must leave the count at 2, which the two CoUninitialize calls further down rely
  // on.
  EXPECT_EQ(CoInitializeEx(kCoinitMultithreaded), kRPC_E_CHANGED_MODE);
  // The main thread is in the apartment model at this point, so S_OK for the other model proves
  // the state isn't shared. The join ends the thread before the counting goes on.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(kCoinitMultithreaded), kS_OK) << "each thread has its own state";
    CoUninitialize();
  }).join();
  // Brings the count from 2 to 1, so the first model still holds.
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(kCoinitMultithreaded), kRPC_E_CHANGED_MODE) << "one initialisation still open";
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(kCoinitMultithreaded), kS_OK) << "balanced: the model may change";
  // The state belongs to the thread and outlives the test, so it's brought back to zero for tests
  // that run later on the same thread.
  CoUninitialize();
}

class KnownFolderTest : public ::testing::Test {
 protected:
  testing_support::ScratchMachine machine_;
};

TEST_F(KnownFolderTest, FoldersOfTheConsoleUserAndOfSystem) {
  // The first four paths come from the console user's profile, the last three from the machine.
  // Each folder must also exist on the scratch machine, or the look-up fails.
  const std::pair<KnownFolderId, std::string_view> alice[] = {
      {KnownFolderId::RoamingAppData, "C:\\Users\\alice\\AppData\\Roaming"},
      {KnownFolderId::LocalAppData, "C:\\Users\\alice\\AppData\\Local"},
      {KnownFolderId::Desktop, "C:\\Users\\alice\\Desktop"},
      {KnownFolderId::Profile, "C:\\Users\\alice"},
      {KnownFolderId::ProgramData, "C:\\ProgramData"},
      {KnownFolderId::ProgramFiles, "C:\\Program Files"},
      {KnownFolderId::Windows, "C:\\Windows"},
  };
  for (const auto& [id, path] : alice) {
    auto got = SHGetKnownFolderPath(id);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, path);
  }
  // The same folder id must now follow the new identity's profile, so the result can't have been
  // kept from the calls above.
  machine_.RunAs(machine::kSystemSid, false);
  EXPECT_EQ(SHGetKnownFolderPath(KnownFolderId::RoamingAppData).value(),
            "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Roaming");
}

TEST_F(KnownFolderTest, MissingProfileOrFolderFailsWithFileNotFound) {
  // The record is loaded, changed and saved, because SHGetKnownFolderPath reads it afresh from
  // disk for ProgramData.
  auto info = machine::Load(machine_.Root()).value();
  info.program_data.clear();
  info.accounts.push_back(machine::Account{"S-1-5-21-1-2-3-1500", "svc", "DESKTOP-SIM", "", false});
  ASSERT_TRUE(machine::Save(machine_.Root(), info));

  // Fails on the cleared record alone; the folder on disk hasn't been touched.
  EXPECT_EQ(CodeOf(SHGetKnownFolderPath(KnownFolderId::ProgramData)), kErrorFileNotFound);
  // Here the profile is still known and only the directory is gone, so the failure comes from the
  // final existence check. The text names the Windows path, not the host one.
  std::filesystem::remove(machine_.Host("C:\\Users\\alice\\Desktop"));
  EXPECT_EQ(TextOf(SHGetKnownFolderPath(KnownFolderId::Desktop)),
            "SHGetKnownFolderPath Desktop: C:\\Users\\alice\\Desktop does not exist: The system cannot find the "
            "file specified.");

  // Switches to the account without a profile, so both per-user look-ups fail before any path is
  // built.
  machine_.RunAs("S-1-5-21-1-2-3-1500", false);
  EXPECT_EQ(TextOf(SHGetKnownFolderPath(KnownFolderId::RoamingAppData)),
            "SHGetKnownFolderPath RoamingAppData: account svc has no profile: The system cannot find the file "
            "specified.");
  EXPECT_EQ(CodeOf(SHGetKnownFolderPath(KnownFolderId::Profile)), kErrorFileNotFound);
  EXPECT_TRUE(SHGetKnownFolderPath(KnownFolderId::Windows)) << "machine folders need no profile";
}

}  // namespace
}  // namespace platform
