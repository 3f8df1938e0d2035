// The wrappers driven against the simulated Volume Shadow Copy service.
#include <gtest/gtest.h>

#include <string>

#include "pkg/logger/logger.h"
#include "pkg/vss/vss.h"
#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "simcontrol/vss.h"
#include "testing/scratch_machine.h"

namespace vss {
namespace {

using namespace std::chrono_literals;
namespace pvss = platform::vss;
using testing_support::ScratchMachine;

// Gives assertions a text to print for a result of whatever type, without asking a successful one
// for its error.
template <typename T>
std::string TextOf(const T& result) {
  return result ? std::string() : result.error().Message();
}

// Makes one read of at most 4096 bytes, enough for the short test files. A failed open returns its
// message in angle brackets, so a failed comparison shows the cause; a failed read gives an empty
// string.
std::string ReadAll(std::string_view path) {
  auto f = platform::fs::OpenFile(path, platform::fs::kRead);
  if (!f) return "<" + f.error().Message() + ">";
  std::string out(4096, '\0');
  auto n = f->Read(std::as_writable_bytes(std::span<char>(out)));
  out.resize(n ? *n : 0);
  return out;
}

class BackupComponentsTest : public ::testing::Test {
 protected:
  // Creating the backup object is refused to an unelevated user account, so the tests start as the
  // system account and the refusal test switches to another.
  BackupComponentsTest() { machine_.RunAs(platform::machine::kSystemSid, false); }
  void SetFaults(const pvss::control::Faults& faults) {
    // A failed ASSERT leaves only this helper, and the test that called it goes on.
    ASSERT_TRUE(pvss::control::SetFaults(machine_.Root(), faults));
  }
  std::size_t Snapshots() { return pvss::control::ListSnapshots(machine_.Root()).value().size(); }

  // A backup object with a snapshot set started, ready for AddToSnapshotSet.
  BackupComponents Started(VSS_ID& set_id) {
    auto made = CreateVSSBackupComponents();
    EXPECT_TRUE(made) << TextOf(made);
    // ASSERT cannot be used in a function that returns a value, so a failed creation is recorded
    // and an empty holder is returned; the next operation on it panics.
    if (!made) return {};
    EXPECT_TRUE(made->InitializeForBackup());
    auto set = made->StartSnapshotSet();
    EXPECT_TRUE(set) << TextOf(set);
    if (set) set_id = *set;
    // The holder cannot be copied, so it is moved out of the result.
    return std::move(*made);
  }

  ScratchMachine machine_;
};

// Walks through a whole backup in the order a requester uses: writer metadata, volume, backup
// state, preparation, snapshot, completion, deletion. Each asynchronous step is waited for before
// the next one starts.
TEST_F(BackupComponentsTest, CopyBackupTakesReadsAndDeletesASnapshot) {
  machine_.WriteFile("C:\\Users\\u\\mail.pst", "content");
  VSS_ID set_id;
  BackupComponents c = Started(set_id);
  ASSERT_NE(c.get(), nullptr);
  auto gathered = c.GatherWriterMetadata();
  ASSERT_TRUE(gathered) << TextOf(gathered);
  // The operation is moved in, so its reference is gone when the wait returns.
  ASSERT_TRUE(WaitForAsync(std::move(*gathered), 30s));
  auto snapshot_id = c.AddToSnapshotSet("C:\\", set_id);
  ASSERT_TRUE(snapshot_id) << TextOf(snapshot_id);
  ASSERT_TRUE(c.SetBackupState(false, false, false, pvss::VSS_BT_COPY));
  auto prepared = c.PrepareForBackup();
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(WaitForAsync(std::move(*prepared), 5s));
  auto done = c.DoSnapshotSet();
  ASSERT_TRUE(done);
  ASSERT_TRUE(WaitForAsync(std::move(*done), 20s));
  // One volume was added, so the set holds one snapshot.
  EXPECT_EQ(Snapshots(), 1u);

  auto props = c.GetSnapshotProperties(*snapshot_id);
  ASSERT_TRUE(props) << TextOf(props);
  EXPECT_EQ(props->Record().snapshot_set_id, set_id);
  // rfind from position 0 succeeds only for a prefix; the rest of the device name is left open.
  EXPECT_EQ(props->GetSnapshotDeviceObject().rfind("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u);
  EXPECT_FALSE(props->GetOriginatingMachine().empty());
  // The path is built from the record, so this has to come before the record's texts are freed.
  EXPECT_EQ(ReadAll(VolumePath(&props->Record(), "C:\\Users\\u\\mail.pst")), "content");
  ASSERT_TRUE(VssFreeSnapshotProperties(*props));
  // After freeing, the text reads as empty and not as a dangling pointer.
  EXPECT_EQ(props->GetSnapshotDeviceObject(), "");

  auto completed = c.BackupComplete();
  ASSERT_TRUE(completed);
  ASSERT_TRUE(WaitForAsync(std::move(*completed), 30s));
  ASSERT_TRUE(c.DeleteSnapshot(set_id));
  EXPECT_EQ(Snapshots(), 0u);
  // Zero shows that this was the last reference to the object.
  EXPECT_EQ(c.Release(), 0u);
}

TEST_F(BackupComponentsTest, AddToSnapshotSetReadsTheVolumeBeforeCallingTheInterface) {
  // The interface would fail with this; the missing drive must be found first.
  SetFaults({{"AddToSnapshotSet", pvss::kVSS_E_BAD_STATE}});
  VSS_ID set_id;
  BackupComponents c = Started(set_id);
  auto added = c.AddToSnapshotSet("Z:\\", set_id);
  ASSERT_FALSE(added);
  // A code other than the injected one shows that the error came from reading the drive and that
  // the interface was not reached.
  EXPECT_NE(added.error().Code(), static_cast<std::uint32_t>(pvss::kVSS_E_BAD_STATE)) << added.error().Message();
  EXPECT_NE(added.error().Message().find("Z:"), std::string::npos) << added.error().Message();

  // An existing drive gets past that first check and meets the fault, which proves that the fault
  // was active for Z: as well.
  auto mounted = c.AddToSnapshotSet("C:\\", set_id);
  ASSERT_FALSE(mounted);
  EXPECT_EQ(mounted.error().Code(), static_cast<std::uint32_t>(pvss::kVSS_E_BAD_STATE));
}

TEST_F(BackupComponentsTest, UnknownSnapshotIdGivesTheObjectNotFoundText) {
  VSS_ID set_id;
  BackupComponents c = Started(set_id);
  // The first two bytes of the array form the fourth group of the printed id and the other six the
  // last one: AABB-CCDD01020304.
  const VSS_ID unknown{0xDEADBEEF, 0xABCD, 0x12EF, {0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4}};
  auto props = c.GetSnapshotProperties(unknown);
  ASSERT_FALSE(props);
  // The expected text holds an all-zero record, so the test also shows that the failed lookup left
  // no data in it.
  EXPECT_EQ(props.error().Message(),
            "Object was not found :/ ({DEADBEEF-ABCD-12EF-AABB-CCDD01020304}) prop: " +
                FormatSnapshotProp(VSS_SNAPSHOT_PROP{}) +
                " orignal-error: " + pvss::HResultMessage(pvss::kVSS_E_OBJECT_NOT_FOUND));
  EXPECT_EQ(props.error().Code(), static_cast<std::uint32_t>(pvss::kVSS_E_OBJECT_NOT_FOUND));
}

TEST_F(BackupComponentsTest, SuccessCodesOtherThanSOkAreErrors) {
  // S_FALSE is not negative and would pass COM's usual success test, so it tells a strict
  // comparison with S_OK from a looser one.
  SetFaults({{"InitializeForBackup", platform::kS_FALSE}});
  auto made = CreateVSSBackupComponents();
  ASSERT_TRUE(made);
  auto init = made->InitializeForBackup();
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().Code(), static_cast<std::uint32_t>(platform::kS_FALSE));
  EXPECT_EQ(init.error().Message(), pvss::HResultMessage(platform::kS_FALSE));
}

TEST_F(BackupComponentsTest, CreationRefusedToAnUnelevatedAccountIsLogged) {
  // Replaces the system account chosen by the fixture for the rest of this test.
  machine_.RunAs(platform::machine::Load(machine_.Root())->FindAccountByName("alice")->sid, false);
  logger::Capture log;
  auto made = CreateVSSBackupComponents();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Code(), static_cast<std::uint32_t>(pvss::kE_ACCESSDENIED));
  // The closing <nil> shows that the refused call handed out no object.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"CreateVssBackupComponents fail 2147942405 " +
                                                  pvss::HResultMessage(pvss::kE_ACCESSDENIED) + " <nil>"});
}

TEST_F(BackupComponentsTest, MissingExportsGiveTheLoaderErrorNamingThem) {
  // The name after the dot limits the fault to the lookup of that one export.
  SetFaults({{"GetProcAddress.CreateVssBackupComponentsInternal", 127}});
  auto made = CreateVSSBackupComponents();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().Message().find("CreateVssBackupComponentsInternal"), std::string::npos);

  // With the fault gone creation works again, so the earlier failed lookup was not remembered.
  SetFaults({});
  VSS_ID set_id;
  BackupComponents c = Started(set_id);
  auto snapshot_id = c.AddToSnapshotSet("C:\\", set_id);
  ASSERT_TRUE(snapshot_id);
  auto done = c.DoSnapshotSet();
  ASSERT_TRUE(done);
  ASSERT_TRUE(WaitForAsync(std::move(*done), 20s));
  auto props = c.GetSnapshotProperties(*snapshot_id);
  ASSERT_TRUE(props) << TextOf(props);
  // Set only now, because the record has to be filled before freeing it can fail.
  SetFaults({{"GetProcAddress.VssFreeSnapshotProperties", 127}});
  auto freed = VssFreeSnapshotProperties(*props);
  ASSERT_FALSE(freed);
  EXPECT_NE(freed.error().Message().find("VssFreeSnapshotProperties"), std::string::npos);
  EXPECT_FALSE(props->GetSnapshotDeviceObject().empty()) << "the texts stay with the record";
  SetFaults({});
}

TEST(LoadVssApiTest, FailedLoadIsTriedAgainByTheNextCaller) {
  // A successful load lasts for the whole process, so the failing case can be seen only while no
  // earlier test has loaded the library.
  if (VssApiLoaded()) GTEST_SKIP() << "vssapi.dll was loaded by an earlier test of this process";
  ScratchMachine machine;
  ASSERT_TRUE(pvss::control::SetFaults(machine.Root(), {{"LoadLibrary", 126}}));
  auto failed = LoadVssApi();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("vssapi.dll"), std::string::npos) << failed.error().Message();
  // The failed attempt must leave no trace that would make the next caller believe the library is
  // there.
  EXPECT_FALSE(VssApiLoaded());

  ASSERT_TRUE(pvss::control::SetFaults(machine.Root(), {}));
  EXPECT_TRUE(LoadVssApi());
  EXPECT_TRUE(VssApiLoaded());
  // The fault is put back on purpose: success in spite of it shows that the library is not loaded
  // a second time.
  ASSERT_TRUE(pvss::control::SetFaults(machine.Root(), {{"LoadLibrary", 126}}));
  EXPECT_TRUE(LoadVssApi()) << "a loaded library stays loaded";
}

}  // namespace
}  // namespace vss
