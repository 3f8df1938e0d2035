// The snapshot copy: one backup, one snapshot set, one snapshot, one file.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "pkg/durationtext/durationtext.h"
#include "pkg/vss/service/copy/path_links.h"
#include "pkg/vss/service/copy/snapshot_copy.h"
#include "pkg/vss/vss.h"
#include "platform/knownfolder.h"

namespace vsscopy {

namespace {

using namespace std::chrono_literals;
namespace pvss = platform::vss;

// Time limits of the asynchronous steps, and the pauses after two of them.
constexpr auto kWriterMetadataLimit = 30s;
constexpr auto kPrepareLimit = 5s;
constexpr auto kSnapshotLimit = 20s;
constexpr auto kBackupCompleteLimit = 30s;
constexpr auto kPauseAfterSnapshot = 1000ms;
constexpr auto kPauseAfterBackupComplete = 500ms;

// The system takes one snapshot set at a time; concurrent copies take turns
// from the start of their set until its snapshot exists.
std::mutex snapshot_creation;

// A single-threaded COM apartment for the calling thread while it lives;
// uninitialised only when this initialisation succeeded.
class ComApartment {
 public:
  ComApartment() : hr_(platform::CoInitializeEx(platform::kCoinitApartmentThreaded)) {}
  ~ComApartment() {
    if (hr_ == platform::kS_OK || hr_ == platform::kS_FALSE) platform::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  platform::HRESULT hr_;
};

class Steps {
 public:
  explicit Steps(const std::function<void(std::string_view)>& verbose) : verbose_(verbose) {}

  template <typename... Args>
  void Say(fmt::format_string<Args...> format, Args&&... args) const {
    if (verbose_) verbose_(fmt::format(format, std::forward<Args>(args)...));
  }

  // WaitForAsync, telling how long the wait took.
  errors::Status Wait(vss::VssAsync async, std::chrono::nanoseconds limit) const {
    auto start = std::chrono::steady_clock::now();
    auto waited = vss::WaitForAsync(std::move(async), limit);
    if (waited) Say("async.Wait ok {}", durationtext::FormatDuration(std::chrono::steady_clock::now() - start));
    return waited;
  }

 private:
  const std::function<void(std::string_view)>& verbose_;
};

errors::Status Wrapped(const errors::Error& error, std::string_view step) { return errors::Fail(error.Wrap(step)); }

}  // namespace

errors::Status DoVssCopy(std::string_view source, std::string_view destination,
                         const std::function<void(std::string_view)>& verbose) {
  if (source.size() < 3) {
    return errors::Failf("source path \"{}\" is too short to name a volume", source);
  }
  // Paths below the snapshot's device object ("\\?\GLOBALROOT\...") are taken
  // literally by the system, so '/' is no separator there: the volume and the
  // path in the snapshot are derived from the source with '\' separators.
  std::string windows_source(source);
  std::replace(windows_source.begin(), windows_source.end(), '/', '\\');
  const std::string volume = windows_source.substr(0, 3);
  const Steps steps(verbose);

  ComApartment com;
  auto made = vss::CreateVSSBackupComponents();
  if (!made) return Wrapped(made.error(), "CreateVSSBackupComponents");
  vss::BackupComponents components = std::move(*made);  // released on every way out
  steps.Say("CreateVSSBackupComponents ok");

  if (auto ok = components.InitializeForBackup(); !ok) return Wrapped(ok.error(), "InitializeForBackup");
  steps.Say("InitializeForBackup ok");

  auto gathering = components.GatherWriterMetadata();
  if (!gathering) return Wrapped(gathering.error(), "GatherWriterMetadata");
  steps.Say("GatherWriterMetadata ok");
  if (auto ok = steps.Wait(std::move(*gathering), kWriterMetadataLimit); !ok) {
    return Wrapped(ok.error(), "WaitForAsync 1");
  }

  vss::VSS_ID set_id;
  vss::VSS_ID snapshot_id;
  {
    std::lock_guard turn(snapshot_creation);
    auto set = components.StartSnapshotSet();
    if (!set) return Wrapped(set.error(), "StartSnapshotSet");
    set_id = *set;
    steps.Say("StartSnapshotSet ok");

    auto added = components.AddToSnapshotSet(volume, set_id);
    if (!added) return Wrapped(added.error(), "AddToSnapshotSet");
    snapshot_id = *added;
    steps.Say("AddToSnapshotSet ok");

    if (auto ok = components.SetBackupState(false, false, false, pvss::VSS_BT_COPY); !ok) {
      return Wrapped(ok.error(), "SetBackupState");
    }
    steps.Say("SetBackupState ok");

    auto preparing = components.PrepareForBackup();
    if (!preparing) return Wrapped(preparing.error(), "PrepareForBackup");
    steps.Say("PrepareForBackup ok");
    if (auto ok = steps.Wait(std::move(*preparing), kPrepareLimit); !ok) return ok;

    ZARVO_ASSIGN_OR_RETURN(auto creating, components.DoSnapshotSet());
    steps.Say("DoSnapshotSet ok");
    if (auto ok = steps.Wait(std::move(creating), kSnapshotLimit); !ok) return ok;
  }
  std::this_thread::sleep_for(kPauseAfterSnapshot);

  auto props = components.GetSnapshotProperties(snapshot_id);  // freed on every way out
  if (!props) return errors::Fail(props.error());
  const std::string snapshot_path = vss::VolumePath(&props->Record(), windows_source);
  steps.Say("Path [{}] => [{}]", destination, snapshot_path);
  // The snapshot no longer changes: a source reached through no link in it
  // is the file whose path the caller's rights were checked on.
  ZARVO_RETURN_IF_ERROR(CheckNoLinkOnPath(snapshot_path));

  ZARVO_ASSIGN_OR_RETURN(auto copied, CopyFile(snapshot_path, destination));
  steps.Say("Copied {} bytes from [{}] => [{}]", copied, snapshot_path, destination);
  steps.Say("GetSnapshotProperties ok");
  steps.Say("GetExposedName\t\t\t{}", props->GetExposedName());
  steps.Say("GetExposedPath\t\t\t{}", props->GetExposedPath());
  steps.Say("GetOriginatingMachine\t{}", props->GetOriginatingMachine());
  steps.Say("GetServiceMachine\t\t{}", props->GetServiceMachine());
  steps.Say("GetOriginalVolumeName\t{}", props->GetOriginalVolumeName());
  steps.Say("GetSnapshotDeviceObject\t{}", props->GetSnapshotDeviceObject());

  if (auto ok = vss::VssFreeSnapshotProperties(*props); !ok) return ok;
  steps.Say("VssFreeSnapshotProperties ok");

  ZARVO_ASSIGN_OR_RETURN(auto completing, components.BackupComplete());
  steps.Say("BackupComplete ok");
  if (auto ok = vss::WaitForAsync(std::move(completing), kBackupCompleteLimit); !ok) return ok;
  steps.Say("wait ok");
  std::this_thread::sleep_for(kPauseAfterBackupComplete);

  if (auto ok = components.DeleteSnapshot(set_id); !ok) return ok;
  steps.Say("Deletesnapsnot ok {}", pvss::GuidToString(set_id));
  return {};
}

}  // namespace vsscopy
