// DoVssCopy against the simulated Volume Shadow Copy service.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/vss/service/copy/snapshot_copy.h"
#include "platform/fs.h"
#include "platform/knownfolder.h"
#include "platform/vss.h"
#include "platform/win32_error.h"
#include "simcontrol/machine.h"
#include "simcontrol/vss.h"
#include "testing/scratch_machine.h"

namespace vsscopy {
namespace {

namespace fs = platform::fs;
namespace pvss = platform::vss;
using testing_support::ScratchMachine;

// Another process that holds a file open without sharing while this lives.
class HolderProcess {
 public:
  explicit HolderProcess(const std::string& path) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto held = fs::HoldExclusive(path);
      char c = held ? 1 : 0;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    holding_ = ::read(ready[0], &c, 1) == 1 && c == 1;
    ::close(ready[0]);
    release_ = release[1];
  }
  ~HolderProcess() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] bool Holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

class DoVssCopyTest : public ::testing::Test {
 protected:
  DoVssCopyTest() { machine_.RunAs(platform::machine::kSystemSid, false); }
  void SetFaults(const pvss::control::Faults& faults) {
    ASSERT_TRUE(pvss::control::SetFaults(machine_.Root(), faults));
  }
  std::size_t Snapshots() { return pvss::control::ListSnapshots(machine_.Root()).value().size(); }

  ScratchMachine machine_;
};

TEST_F(DoVssCopyTest, HeldFileIsCopiedAsItWasAtSnapshotTimeAndTheSnapshotIsDeleted) {
  const std::string source = "C:\\Users\\alice\\mail.pst";
  machine_.WriteFile(source, "before");
  machine_.WriteFile("C:\\out\\keep.txt", "");
  HolderProcess holder(source);
  ASSERT_TRUE(holder.Holding());
  ASSERT_EQ(fs::OpenFile(source, fs::kRead).error().Code(), platform::kErrorSharingViolation);

  std::vector<std::string> lines;
  int waits = 0;
  auto copied = DoVssCopy(source, "C:\\out\\mail.pst", [&](std::string_view line) {
    lines.emplace_back(line);
    // Once the snapshot exists, the live file changes.
    if (line.starts_with("async.Wait ok ") && ++waits == 3) {
      machine_.WriteFile(source, "after, longer");
    }
  });
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_EQ(machine_.ReadFile("C:\\out\\mail.pst"), "before");
  EXPECT_EQ(Snapshots(), 0u);

  const std::string device = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
  const std::vector<std::string> expected = {
      "CreateVSSBackupComponents ok", "InitializeForBackup ok", "GatherWriterMetadata ok", "async.Wait ok ",
      "StartSnapshotSet ok", "AddToSnapshotSet ok", "SetBackupState ok", "PrepareForBackup ok", "async.Wait ok ",
      "DoSnapshotSet ok", "async.Wait ok ", "Path [C:\\out\\mail.pst] => [" + device,
      "Copied 6 bytes from [" + device, "GetSnapshotProperties ok", "GetExposedName\t\t\t",
      "GetExposedPath\t\t\t", "GetOriginatingMachine\t", "GetServiceMachine\t\t",
      "GetOriginalVolumeName\t\\\\?\\Volume{",
      "GetSnapshotDeviceObject\t" + device, "VssFreeSnapshotProperties ok", "BackupComplete ok", "wait ok",
      "Deletesnapsnot ok {"};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i];
  EXPECT_TRUE(lines[11].ends_with("\\Users\\alice\\mail.pst]")) << lines[11];
  EXPECT_TRUE(lines[12].ends_with("\\Users\\alice\\mail.pst] => [C:\\out\\mail.pst]")) << lines[12];
}

TEST_F(DoVssCopyTest, ForwardSlashSourceIsReadThroughABackslashedSnapshotPath) {
  machine_.WriteFile("C:\\data\\file.txt", "content");
  std::vector<std::string> lines;
  auto copied = DoVssCopy("C:/data/file.txt", "C:/data/copy.txt",
                          [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_EQ(machine_.ReadFile("C:\\data\\copy.txt"), "content");
  auto path = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("Path ["); });
  ASSERT_NE(path, lines.end());
  EXPECT_TRUE(path->starts_with("Path [C:/data/copy.txt] => [\\\\?\\GLOBALROOT\\Device\\")) << *path;
  EXPECT_TRUE(path->ends_with("\\data\\file.txt]")) << *path;
  EXPECT_EQ(path->substr(path->find(" => [")).find('/'), std::string::npos) << *path;
}

TEST_F(DoVssCopyTest, EachFailingStepEndsTheCopyWithItsErrorAndDiscardsTheSnapshot) {
  machine_.WriteFile("C:\\data\\file.txt", "content");
  machine_.WriteFile("C:\\out\\keep.txt", "");
  auto text = [](platform::HRESULT hr) { return pvss::HResultMessage(hr); };
  struct Case {
    std::string fault;
    std::int64_t value;
    std::string error;  // the whole text, or its start when it ends in "..."
  };
  const std::vector<Case> cases = {
      {"CreateVssBackupComponents", pvss::kE_ACCESSDENIED, "CreateVSSBackupComponents: " + text(pvss::kE_ACCESSDENIED)},
      {"InitializeForBackup", pvss::kVSS_E_BAD_STATE, "InitializeForBackup: " + text(pvss::kVSS_E_BAD_STATE)},
      {"GatherWriterMetadata", pvss::kE_OUTOFMEMORY, "GatherWriterMetadata: " + text(pvss::kE_OUTOFMEMORY)},
      {"GatherWriterMetadata.status", pvss::kVSS_E_UNEXPECTED, "WaitForAsync 1: Unknown status 2147754754"},
      {"StartSnapshotSet", pvss::kVSS_E_SNAPSHOT_SET_IN_PROGRESS,
       "StartSnapshotSet: " + text(pvss::kVSS_E_SNAPSHOT_SET_IN_PROGRESS)},
      {"AddToSnapshotSet", pvss::kVSS_E_VOLUME_NOT_SUPPORTED,
       "AddToSnapshotSet: " + text(pvss::kVSS_E_VOLUME_NOT_SUPPORTED)},
      {"SetBackupState", pvss::kE_INVALIDARG, "SetBackupState: " + text(pvss::kE_INVALIDARG)},
      {"PrepareForBackup", pvss::kVSS_E_BAD_STATE, "PrepareForBackup: " + text(pvss::kVSS_E_BAD_STATE)},
      {"PrepareForBackup.status", pvss::kVSS_E_UNEXPECTED, "Unknown status 2147754754"},
      {"DoSnapshotSet", pvss::kVSS_E_INSUFFICIENT_STORAGE, text(pvss::kVSS_E_INSUFFICIENT_STORAGE)},
      {"DoSnapshotSet.status", pvss::kVSS_S_ASYNC_PENDING, "Unknown status 271113"},
      {"GetSnapshotProperties", pvss::kVSS_E_OBJECT_NOT_FOUND, "Object was not found :/ ({..."},
      {"GetProcAddress.VssFreeSnapshotProperties", 127, "Failed to find VssFreeSnapshotProperties..."},
      {"BackupComplete", pvss::kVSS_E_BAD_STATE, text(pvss::kVSS_E_BAD_STATE)},
      {"BackupComplete.status", pvss::kVSS_E_UNEXPECTED, "Unknown status 2147754754"},
      {"DeleteSnapshots", pvss::kVSS_E_UNEXPECTED, text(pvss::kVSS_E_UNEXPECTED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    SetFaults({{c.fault, static_cast<std::uint32_t>(c.value)}});
    auto copied = DoVssCopy("C:\\data\\file.txt", "C:\\out\\file.txt");
    SetFaults({});
    ASSERT_FALSE(copied);
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(copied.error().Message().starts_with(c.error.substr(0, c.error.size() - 3)))
          << copied.error().Message();
    } else {
      EXPECT_EQ(copied.error().Message(), c.error);
    }
    EXPECT_EQ(Snapshots(), 0u);
  }
}

TEST_F(DoVssCopyTest, SourceTooShortForAVolumeFailsBeforeAnythingIsTouched) {
  // Reaching the interface would give this error instead.
  SetFaults({{"CreateVssBackupComponents", static_cast<std::uint32_t>(pvss::kE_ACCESSDENIED)}});
  for (std::string source : {"", "C", "C:"}) {
    auto copied = DoVssCopy(source, "C:\\out.txt");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().Message(), "source path \"" + source + "\" is too short to name a volume");
  }
}

TEST_F(DoVssCopyTest, MissingDestinationFolderFailsTheCopyAndDiscardsTheSnapshot) {
  machine_.WriteFile("C:\\data\\file.txt", "content");
  auto copied = DoVssCopy("C:\\data\\file.txt", "C:\\missing\\file.txt");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().Message(),
            platform::Win32PathError("open", "C:\\missing\\file.txt", platform::kErrorPathNotFound).Message());
  EXPECT_EQ(Snapshots(), 0u);
}

TEST_F(DoVssCopyTest, SourceReachedThroughALinkInTheSnapshotIsRefused) {
  machine_.WriteFile("C:\\secret\\file.txt", "alice's");
  machine_.WriteFile("C:\\Users\\bob\\file.txt", "bob's");
  ASSERT_TRUE(fs::CreateJunction("C:\\Users\\bob\\door", "C:\\secret"));
  ASSERT_TRUE(fs::CreateSymbolicLink("C:\\Users\\bob\\file.lnk", "C:\\secret\\file.txt"));
  ASSERT_TRUE(fs::CreateJunction("C:\\home", "C:\\Users"));
  ASSERT_TRUE(fs::MkdirAll("C:\\out"));

  struct Case {
    const char* source;
    const char* link;  // below the snapshot's device path
  };
  const Case cases[] = {
      {"C:\\Users\\bob\\door\\file.txt", "\\Users\\bob\\door"},
      {"C:\\Users\\bob\\file.lnk", "\\Users\\bob\\file.lnk"},
      {"C:/home/bob/file.txt", "\\home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto copied = DoVssCopy(c.source, "C:\\out\\file.txt");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().Code(), platform::kErrorAccessDenied);
    const std::string message = copied.error().Message();
    EXPECT_TRUE(message.starts_with("access denied: \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy")) << message;
    EXPECT_TRUE(message.ends_with(c.link)) << message;
    EXPECT_EQ(fs::ReadDir("C:\\out").value().size(), 0u) << "nothing copied";
    EXPECT_EQ(Snapshots(), 0u);
  }
  ASSERT_TRUE(DoVssCopy("C:\\Users\\bob\\file.txt", "C:\\out\\file.txt")) << "the same folders without links";
  EXPECT_EQ(machine_.ReadFile("C:\\out\\file.txt"), "bob's");
}

TEST_F(DoVssCopyTest, DestinationThatCannotBeReplacedStaysAsItWas) {
  machine_.WriteFile("C:\\data\\file.txt", "new content");
  machine_.WriteFile("C:\\out\\file.txt", "old");
  {
    auto held = fs::HoldExclusive("C:\\out\\file.txt");
    ASSERT_TRUE(held);
    auto copied = DoVssCopy("C:\\data\\file.txt", "C:\\out\\file.txt");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().Code(), platform::kErrorSharingViolation) << copied.error().Message();
  }
  EXPECT_EQ(machine_.ReadFile("C:\\out\\file.txt"), "old");
  EXPECT_EQ(fs::ReadDir("C:\\out").value().size(), 1u) << "no temporary file is left";
  EXPECT_EQ(Snapshots(), 0u);
}

TEST_F(DoVssCopyTest, ConcurrentCopiesBothSucceedAndTakeTurnsCreatingSnapshots) {
  // A slow snapshot creation makes overlapping turns plain to see.
  SetFaults({{"DoSnapshotSet.delay_ms", 300}});
  machine_.WriteFile("C:\\data\\one.txt", "one");
  machine_.WriteFile("C:\\data\\two.txt", "two");
  machine_.WriteFile("C:\\out\\keep.txt", "");
  using Clock = std::chrono::steady_clock;
  struct Turn {
    Clock::time_point started, created;
  };
  auto run = [](std::string source, std::string destination, Turn& turn, errors::Status& result) {
    int waits = 0;
    result = DoVssCopy(source, destination, [&](std::string_view line) {
      if (line == "StartSnapshotSet ok") turn.started = Clock::now();
      if (line.starts_with("async.Wait ok ") && ++waits == 3) turn.created = Clock::now();
    });
  };
  Turn a, b;
  errors::Status ra, rb;
  std::thread first(run, "C:\\data\\one.txt", "C:\\out\\one.txt", std::ref(a), std::ref(ra));
  std::thread second(run, "C:\\data\\two.txt", "C:\\out\\two.txt", std::ref(b), std::ref(rb));
  first.join();
  second.join();

  ASSERT_TRUE(ra) << ra.error().Message();
  ASSERT_TRUE(rb) << rb.error().Message();
  EXPECT_EQ(machine_.ReadFile("C:\\out\\one.txt"), "one");
  EXPECT_EQ(machine_.ReadFile("C:\\out\\two.txt"), "two");
  EXPECT_TRUE(a.created <= b.started || b.created <= a.started) << "snapshot creations overlapped";
  EXPECT_EQ(Snapshots(), 0u);
}

TEST_F(DoVssCopyTest, ComUninitialisationBalancesOnlyASuccessfulInitialisation) {
  SetFaults({{"CreateVssBackupComponents", static_cast<std::uint32_t>(pvss::kE_ACCESSDENIED)}});
  struct Case {
    const char* name;
    std::optional<std::uint32_t> before;  // the thread's own initialisation, if any
    std::uint32_t after_flags;
    platform::HRESULT after;  // what a new initialisation gives after the copy
  };
  const std::vector<Case> cases = {
      {"no apartment", std::nullopt, platform::kCoinitApartmentThreaded, platform::kS_OK},
      {"single-threaded apartment", platform::kCoinitApartmentThreaded, platform::kCoinitApartmentThreaded,
       platform::kS_FALSE},
      {"multithreaded apartment", platform::kCoinitMultithreaded, platform::kCoinitMultithreaded, platform::kS_FALSE},
  };
  for (const auto& c : cases) {
    std::thread([&] {
      if (c.before) {
        ASSERT_EQ(platform::CoInitializeEx(*c.before), platform::kS_OK) << c.name;
      }
      EXPECT_FALSE(DoVssCopy("C:\\data\\file.txt", "C:\\out\\file.txt"));
      EXPECT_EQ(platform::CoInitializeEx(c.after_flags), c.after) << c.name;
      platform::CoUninitialize();
      if (c.before) platform::CoUninitialize();
    }).join();
  }
}

}  // namespace
}  // namespace vsscopy
