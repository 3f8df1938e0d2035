// The simulated Volume Shadow Copy service driven as a requester drives it:
// vssapi.dll loaded by name, one backup components object per copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "simcontrol/machine.h"
#include "platform/vss.h"
#include "simcontrol/vss.h"
#include "platform/win32_error.h"
#include "machine/sim_test_util.h"
#include "testing/scratch_machine.h"

namespace platform::vss {
namespace {

using platform::sim::testutil::CodeOf;
using platform::sim::testutil::TextOf;
using testing_support::ScratchMachine;
using namespace std::chrono_literals;

// A null text gives "", so a field that was not filled can be compared like any other.
std::string Utf8(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);  // ASCII texts only
  return out;
}

std::string ReadAll(std::string_view path) {
  auto f = fs::OpenFile(path, fs::kRead);
  // A failed open comes back as its message in angle brackets, so a failed comparison shows the
  // reason in place of the content.
  if (!f) return "<" + f.error().Message() + ">";
  std::string out;
  std::byte buf[256];
  while (true) {
    auto n = f->Read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

// Both pointers stay null when loading fails.
struct Exports {
  CreateVssBackupComponentsFn create = nullptr;
  VssFreeSnapshotPropertiesFn free = nullptr;
};

Exports Load() {
  // The name is in upper case on purpose: the loader must match it without regard to case.
  auto module = LoadLibrary("VSSAPI.DLL");
  // EXPECT, not ASSERT, because ASSERT returns without a value and this function has one to give.
  // Hence the explicit returns after each check.
  EXPECT_TRUE(module) << TextOf(module);
  if (!module) return {};
  auto create = GetProcAddress(*module, "CreateVssBackupComponentsInternal");
  auto free = GetProcAddress(*module, "VssFreeSnapshotPropertiesInternal");
  EXPECT_TRUE(create && free);
  if (!create || !free) return {};
  return {reinterpret_cast<CreateVssBackupComponentsFn>(*create),
          reinterpret_cast<VssFreeSnapshotPropertiesFn>(*free)};
}

// The status an operation ends with after waiting `ms`; the operation is released.
HRESULT WaitFor(IVssAsync* async, std::uint32_t ms) {
  // Wait gives kS_OK both when the operation ends and when the time runs out; only QueryStatus
  // tells the two apart.
  EXPECT_EQ(async->Wait(ms), kS_OK);
  HRESULT status = 0;
  EXPECT_EQ(async->QueryStatus(&status, nullptr), kS_OK);
  async->Release();
  return status;
}

// The steps of one snapshot copy, stopping at the first failure.
struct CopyRun {
  std::string failed_step;  // "" when every step passed
  HRESULT hr = kS_OK;
  IVssBackupComponents* components = nullptr;
  VSS_ID set_id, snapshot_id;
  std::string device;  // the snapshot's device object

  bool Check(std::string_view step, HRESULT got, HRESULT want = kS_OK) {
    if (got == want) return true;
    failed_step = step;
    hr = got;
    return false;
  }
  // `async` is read only after the call has filled it.
  bool Async(std::string_view step, HRESULT call, IVssAsync** async) {
    // If the call itself fails, the second check is skipped and no operation is waited for. A
    // failure of the wait is recorded under "<step> wait", which tells a refused DoSnapshotSet
    // from one that started and then failed.
    return Check(step, call) && Check(std::string(step) + " wait", WaitFor(*async, 5000), kVSS_S_ASYNC_FINISHED);
  }

  // Through GetSnapshotProperties; `components` stays for the caller.
  void Snapshot(const Exports& dll, std::u16string volume = u"C:\\") {
    // The calls follow the order the service demands: initialise, open a set, add a volume, then
    // take it. An early return leaves the object for the destructor to release.
    IVssAsync* async = nullptr;
    if (!Check("CreateVssBackupComponents", dll.create(&components))) return;
    if (!Check("InitializeForBackup", components->InitializeForBackup(nullptr))) return;
    if (!Async("GatherWriterMetadata", components->GatherWriterMetadata(&async), &async)) return;
    if (!Check("StartSnapshotSet", components->StartSnapshotSet(&set_id))) return;
    if (!Check("AddToSnapshotSet", components->AddToSnapshotSet(volume.c_str(), GUID_NULL, &snapshot_id))) return;
    if (!Check("SetBackupState", components->SetBackupState(false, false, VSS_BT_COPY, false))) return;
    if (!Async("PrepareForBackup", components->PrepareForBackup(&async), &async)) return;
    if (!Async("DoSnapshotSet", components->DoSnapshotSet(&async), &async)) return;
    VSS_SNAPSHOT_PROP prop{};
    if (!Check("GetSnapshotProperties", components->GetSnapshotProperties(snapshot_id, &prop))) return;
    device = Utf8(prop.snapshot_device_object);
    EXPECT_EQ(prop.snapshot_set_id, set_id);
    EXPECT_EQ(Utf8(prop.originating_machine), "DESKTOP-SIM");
    dll.free(&prop);
    // Freeing also clears the pointers, so the struct holds no reference to released text.
    EXPECT_EQ(prop.snapshot_device_object, nullptr);
  }

  // BackupComplete and DeleteSnapshots of the set.
  void Finish() {
    IVssAsync* async = nullptr;
    if (!Async("BackupComplete", components->BackupComplete(&async), &async)) return;
    std::int32_t deleted = 0;
    VSS_ID nondeleted;
    if (!Check("DeleteSnapshots",
               components->DeleteSnapshots(set_id, VSS_OBJECT_SNAPSHOT_SET, true, &deleted, &nondeleted))) {
      return;
    }
    // The set holds the single volume that Snapshot added, hence one deletion.
    EXPECT_EQ(deleted, 1);
  }

  // Releasing the object also discards its backup snapshots, so a run that stopped halfway cleans
  // up here. A test that releases by hand must set the pointer to null first.
  ~CopyRun() {
    if (components != nullptr) components->Release();
  }
};

class VssTest : public ::testing::Test {
 protected:
  // The System account passes the access check that an ordinary user fails in
  // ABackupNeedsAnElevatedOrSystemAccount.
  VssTest() { machine_.RunAs(machine::kSystemSid, false); }
  // Each call replaces the faults set before it; an empty set clears them.
  void SetFaults(const control::Faults& faults) { ASSERT_TRUE(control::SetFaults(machine_.Root(), faults)); }
  // Maps each snapshot's number to its device object.
  std::map<int, std::string> Snapshots() { return control::ListSnapshots(machine_.Root()).value(); }

  ScratchMachine machine_;
  // Declared after machine_ because members are built in that order, and the loader looks for
  // faults in the current machine.
  Exports dll_ = Load();
};

TEST_F(VssTest, SnapshotReadsAHeldFileAsItWasAtSnapshotTimeUntilDeleted) {
  const std::string source = "C:\\Users\\alice\\mail.pst";
  machine_.WriteFile(source, "before");
  // The exclusive hold stands for a program that keeps its file open: the ordinary open just below
  // fails, which is the case a snapshot is taken for.
  auto held = fs::HoldExclusive(source);
  ASSERT_TRUE(held) << TextOf(held);
  EXPECT_EQ(CodeOf(fs::OpenFile(source, fs::kRead)), kErrorSharingViolation);

  CopyRun run;
  run.Snapshot(dll_);
  ASSERT_EQ(run.failed_step, "") << HResultMessage(run.hr);
  EXPECT_EQ(run.device.rfind("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy", 0), 0u) << run.device;
  // Written after the snapshot, with another length. If the snapshot still shared the file's data,
  // the reads below would show the new text.
  machine_.WriteFile(source, "after, longer");

  // Dropping "C:" leaves "\Users\alice\mail.pst", which is appended to the device object.
  const std::string in_snapshot = run.device + source.substr(2);
  EXPECT_EQ(ReadAll(in_snapshot), "before");
  EXPECT_EQ(ReadAll(run.device + "/users/ALICE/mail.pst"), "before") << "Windows name rules below the device";
  EXPECT_EQ(CodeOf(fs::OpenFile(in_snapshot, fs::kReadWrite)), kErrorAccessDenied) << "a snapshot is read-only";
  EXPECT_EQ(CodeOf(fs::OpenFile(source, fs::kRead)), kErrorSharingViolation) << "the live file stays held";

  run.Finish();
  ASSERT_EQ(run.failed_step, "") << HResultMessage(run.hr);
  EXPECT_TRUE(Snapshots().empty());
  // The path that could be read a moment ago must now be reported as missing.
  EXPECT_TRUE(platform::IsNotExist(fs::OpenFile(in_snapshot, fs::kRead).error()));
  EXPECT_EQ(machine_.ReadFile(source), "after, longer");
}

TEST_F(VssTest, ReleasingTheObjectDiscardsBackupSnapshotsButKeepsNoAutoReleaseOnes) {
  {
    // The inner scope ends the run and thereby releases the object without BackupComplete or
    // DeleteSnapshots; that alone must remove the snapshot.
    CopyRun run;
    run.Snapshot(dll_);
    ASSERT_EQ(run.failed_step, "");
    EXPECT_EQ(Snapshots().size(), 1u);
  }
  EXPECT_TRUE(Snapshots().empty());

  CopyRun kept;
  ASSERT_EQ(dll_.create(&kept.components), kS_OK);
  ASSERT_EQ(kept.components->InitializeForBackup(nullptr), kS_OK);
  // The context must be set before the snapshot is taken; it is what lets this snapshot outlive
  // its object. The metadata and prepare steps are left out here.
  ASSERT_EQ(kept.components->SetContext(kVSS_CTX_APP_ROLLBACK), kS_OK);
  VSS_ID set, id;
  ASSERT_EQ(kept.components->StartSnapshotSet(&set), kS_OK);
  ASSERT_EQ(kept.components->AddToSnapshotSet(u"c:/", GUID_NULL, &id), kS_OK);
  IVssAsync* async = nullptr;
  ASSERT_EQ(kept.components->DoSnapshotSet(&async), kS_OK);
  EXPECT_EQ(WaitFor(async, 5000), kVSS_S_ASYNC_FINISHED);
  kept.components->Release();
  // Released by hand above, so the pointer is cleared to keep the destructor from releasing it
  // again.
  kept.components = nullptr;
  auto left = Snapshots();
  ASSERT_EQ(left.size(), 1u);
  // The listed device object must lead into the folder of the same number below the store.
  EXPECT_EQ(machine::ToHost(machine_.Root(), left.begin()->second + "\\Windows").value(),
            machine_.Root() / "snapshots" / std::to_string(left.begin()->first) / "Windows");
}

TEST_F(VssTest, WaitRunsOutAtItsLimitAndAPendingCreationCanBeCancelled) {
  // Thirty seconds is far beyond the limits used below, so the creation is surely still pending
  // when the first wait ends.
  SetFaults({{"DoSnapshotSet.delay_ms", 30000}});
  CopyRun run;
  ASSERT_EQ(dll_.create(&run.components), kS_OK);
  ASSERT_EQ(run.components->InitializeForBackup(nullptr), kS_OK);
  ASSERT_EQ(run.components->StartSnapshotSet(&run.set_id), kS_OK);
  ASSERT_EQ(run.components->AddToSnapshotSet(u"C:\\", GUID_NULL, &run.snapshot_id), kS_OK);

  IVssAsync* async = nullptr;
  ASSERT_EQ(run.components->DoSnapshotSet(&async), kS_OK);
  auto start = std::chrono::steady_clock::now();
  // kS_OK although nothing has finished; the pending status is read afterwards.
  EXPECT_EQ(async->Wait(50), kS_OK);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 20s) << "the wait ends at its limit, not with the creation";
  HRESULT status = 0;
  ASSERT_EQ(async->QueryStatus(&status, nullptr), kS_OK);
  EXPECT_EQ(status, kVSS_S_ASYNC_PENDING);
  // The same value as a plain number: 0x42309 is 271113.
  EXPECT_EQ(static_cast<std::uint32_t>(status), 271113u);

  EXPECT_EQ(async->Cancel(), kS_OK);
  // The largest value means no limit. It returns long before the thirty seconds are over because
  // the operation was cancelled.
  EXPECT_EQ(async->Wait(0xFFFFFFFF), kS_OK);
  ASSERT_EQ(async->QueryStatus(&status, nullptr), kS_OK);
  EXPECT_EQ(status, kVSS_S_ASYNC_CANCELLED);
  // Cancelling again is not an error but reports the state already reached.
  EXPECT_EQ(async->Cancel(), kVSS_S_ASYNC_CANCELLED);
  async->Release();
  EXPECT_TRUE(Snapshots().empty()) << "a cancelled creation leaves no snapshot";

  // Without a limit the wait lasts until the operation ends.
  SetFaults({{"BackupComplete.delay_ms", 200}});
  // The object stays usable after a cancelled creation.
  ASSERT_EQ(run.components->BackupComplete(&async), kS_OK);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitFor(async, 0xFFFFFFFF), kVSS_S_ASYNC_FINISHED);
  // The clock is read after BackupComplete has started its 200 ms, so a little of the delay may
  // have passed already; 150 ms leaves room for that.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(VssTest, InjectedFailuresSurfaceAtTheirStep) {
  struct Case {
    std::string key;
    std::int64_t value;
    std::string step;
    HRESULT hr;
  };
  // A plain key makes the call itself fail, so the step has the call's name. A key ending in
  // ".status" lets the call succeed and fails the operation, so the step ends in " wait". kS_FALSE
  // counts as a failure too, since Check compares for equality with kS_OK.
  const std::vector<Case> cases = {
      {"CreateVssBackupComponents", kE_ACCESSDENIED, "CreateVssBackupComponents", kE_ACCESSDENIED},
      {"InitializeForBackup", kVSS_E_UNEXPECTED, "InitializeForBackup", kVSS_E_UNEXPECTED},
      {"GatherWriterMetadata.status", kVSS_E_UNEXPECTED, "GatherWriterMetadata wait", kVSS_E_UNEXPECTED},
      {"StartSnapshotSet", kVSS_E_SNAPSHOT_SET_IN_PROGRESS, "StartSnapshotSet", kVSS_E_SNAPSHOT_SET_IN_PROGRESS},
      {"AddToSnapshotSet", kVSS_E_VOLUME_NOT_SUPPORTED, "AddToSnapshotSet", kVSS_E_VOLUME_NOT_SUPPORTED},
      {"SetBackupState", kS_FALSE, "SetBackupState", kS_FALSE},
      {"PrepareForBackup", kVSS_E_BAD_STATE, "PrepareForBackup", kVSS_E_BAD_STATE},
      {"DoSnapshotSet.status", kVSS_E_INSUFFICIENT_STORAGE, "DoSnapshotSet wait", kVSS_E_INSUFFICIENT_STORAGE},
      {"GetSnapshotProperties", kVSS_E_OBJECT_NOT_FOUND, "GetSnapshotProperties", kVSS_E_OBJECT_NOT_FOUND},
      {"BackupComplete.status", kVSS_E_UNEXPECTED, "BackupComplete wait", kVSS_E_UNEXPECTED},
      {"DeleteSnapshots", kVSS_E_UNEXPECTED, "DeleteSnapshots", kVSS_E_UNEXPECTED},
  };
  for (const auto& c : cases) {
    SetFaults({{c.key, c.value}});
    {
      // The run must end before the snapshots are counted, as its destructor releases the object.
      // In the DeleteSnapshots case that release is what removes the snapshot.
      CopyRun run;
      run.Snapshot(dll_);
      if (run.failed_step.empty()) run.Finish();
      EXPECT_EQ(run.failed_step, c.step) << c.key;
      EXPECT_EQ(run.hr, c.hr) << c.key;
    }
    EXPECT_TRUE(Snapshots().empty()) << c.key << ": the released object leaves no snapshot";
  }
  // Faults are numbers or hexadecimal texts in the machine's fault file.
  std::filesystem::create_directories(machine_.Root() / "state");
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the run reads it. The text 0x80042302 must arrive as kVSS_E_UNEXPECTED.
  std::ofstream(machine_.Root() / "state" / "vss-faults.json") << R"({"InitializeForBackup": "0x80042302"})";
  CopyRun run;
  run.Snapshot(dll_);
  EXPECT_EQ(run.hr, kVSS_E_UNEXPECTED);
}

TEST_F(VssTest, CallsOutOfOrderOrWithBadVolumesAreRefused) {
  CopyRun run;
  ASSERT_EQ(dll_.create(&run.components), kS_OK);
  IVssBackupComponents* c = run.components;
  VSS_ID set, id;
  EXPECT_EQ(c->StartSnapshotSet(&set), kVSS_E_BAD_STATE) << "before InitializeForBackup";
  ASSERT_EQ(c->InitializeForBackup(nullptr), kS_OK);
  EXPECT_EQ(c->InitializeForBackup(nullptr), kVSS_E_BAD_STATE);
  EXPECT_EQ(c->AddToSnapshotSet(u"C:\\", GUID_NULL, &id), kVSS_E_BAD_STATE) << "no open set";
  ASSERT_EQ(c->StartSnapshotSet(&set), kS_OK);
  EXPECT_EQ(c->StartSnapshotSet(&set), kVSS_E_SNAPSHOT_SET_IN_PROGRESS);
  // Refused for their form: a bare device prefix, a drive without its separator, a folder, a
  // network share and an empty name.
  for (const char16_t* volume : {u"\\\\?", u"C:", u"C:\\Users", u"\\\\srv\\share\\", u""}) {
    EXPECT_EQ(c->AddToSnapshotSet(volume, GUID_NULL, &id), kE_INVALIDARG);
  }
  // "Q:\" has the right form but names no drive of this machine, so the code differs from the one
  // above.
  EXPECT_EQ(c->AddToSnapshotSet(u"Q:\\", GUID_NULL, &id), kVSS_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(c->AddToSnapshotSet(u"C:\\", VSS_ID{1, 2, 3, {}}, &id), kVSS_E_PROVIDER_NOT_REGISTERED);
  IVssAsync* async = nullptr;
  EXPECT_EQ(c->DoSnapshotSet(&async), kVSS_E_BAD_STATE) << "an empty set";
  ASSERT_EQ(c->AddToSnapshotSet(u"C:\\", GUID_NULL, &id), kS_OK);
  // "c:/" is the same volume as "C:\" added just before, so spelling does not hide a duplicate.
  EXPECT_EQ(c->AddToSnapshotSet(u"c:/", GUID_NULL, &id), kVSS_E_OBJECT_ALREADY_EXISTS);

  VSS_SNAPSHOT_PROP prop{};
  EXPECT_EQ(c->GetSnapshotProperties(id, &prop), kVSS_E_OBJECT_NOT_FOUND) << "not taken yet";
  std::int32_t deleted = 0;
  VSS_ID nondeleted;
  // The set is open and has a volume, but no snapshot exists until DoSnapshotSet, so there is
  // nothing to delete. An object type of none is refused as an argument instead.
  EXPECT_EQ(c->DeleteSnapshots(set, VSS_OBJECT_SNAPSHOT_SET, false, &deleted, &nondeleted), kVSS_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(c->DeleteSnapshots(set, VSS_OBJECT_NONE, false, &deleted, &nondeleted), kE_INVALIDARG);
}

TEST_F(VssTest, ABackupNeedsAnElevatedOrSystemAccount) {
  // The account is changed after the library was loaded: loading is open to alice, and the refusal
  // comes from creating the object.
  machine_.RunAs(machine::Load(machine_.Root())->FindAccountByName("alice")->sid, false);
  CopyRun run;
  run.Snapshot(dll_);
  EXPECT_EQ(run.failed_step, "CreateVssBackupComponents");
  EXPECT_EQ(run.hr, kE_ACCESSDENIED);
  // A refused creation leaves the pointer null, so the destructor has nothing to release.
  EXPECT_EQ(run.components, nullptr);
  EXPECT_EQ(HResultMessage(run.hr), "Access is denied.");
}

TEST_F(VssTest, CopiesRunningAtOnceEachGetTheirOwnSnapshot) {
  constexpr int kCopies = 4;
  // Sized before the threads start, so each thread writes its own element and needs no lock. They
  // are read only after the joins.
  std::vector<std::string> devices(kCopies), failures(kCopies);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCopies; ++i) {
    // The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] {
      CopyRun run;
      run.Snapshot(dll_);
      devices[i] = run.device;
      if (run.failed_step.empty()) run.Finish();
      failures[i] = run.failed_step;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCopies; ++i) EXPECT_EQ(failures[i], "") << i;
  std::sort(devices.begin(), devices.end());
  // After sorting, equal devices would be neighbours; unique returning the end shows that there
  // were none.
  EXPECT_EQ(std::unique(devices.begin(), devices.end()), devices.end());
  EXPECT_TRUE(Snapshots().empty());
}

TEST_F(VssTest, AFailedLoadIsTriedAgainAndMissingNamesAreNamed) {
  SetFaults({{"LoadLibrary", 126}});
  auto failed = LoadLibrary("vssapi.dll");
  EXPECT_EQ(CodeOf(failed), 126u);
  EXPECT_NE(TextOf(failed).find("vssapi.dll"), std::string::npos) << TextOf(failed);
  SetFaults({});
  // The earlier failure is not remembered: once the fault is cleared, the same name loads.
  auto module = LoadLibrary("vssapi.dll");
  ASSERT_TRUE(module) << TextOf(module);

  auto other = LoadLibrary("kernel33.dll");
  EXPECT_EQ(CodeOf(other), 126u);
  EXPECT_NE(TextOf(other).find("kernel33.dll"), std::string::npos);
  // The library exports this function with "Internal" at the end; the shorter name must fail, and
  // the message must name it.
  auto missing = GetProcAddress(*module, "CreateVssBackupComponents");
  EXPECT_EQ(CodeOf(missing), 127u);
  EXPECT_NE(TextOf(missing).find("CreateVssBackupComponents procedure"), std::string::npos) << TextOf(missing);
  SetFaults({{"GetProcAddress.VssFreeSnapshotProperties", 127}});
  EXPECT_EQ(CodeOf(GetProcAddress(*module, "VssFreeSnapshotProperties")), 127u);
  // Both names lead to the same function, yet the fault set for one must not touch the other.
  EXPECT_TRUE(GetProcAddress(*module, "VssFreeSnapshotPropertiesInternal"));
}

}  // namespace
}  // namespace platform::vss
