// The requester's backup components object (IVssBackupComponents).
#pragma once

#include <cstdint>
#include <utility>
#include <string_view>

#include "base/errors/errors.h"
#include "pkg/vss/async.h"
#include "pkg/vss/snapshot_prop.h"
#include "platform/vss.h"

namespace vss {

using platform::vss::VSS_BACKUP_TYPE;
using platform::vss::VSS_ID;

// Holds one reference to the backup components object and releases it when
// destroyed (which discards the snapshots of an unfinished backup). Every
// method fails with the error carrying the interface's HRESULT; calling one
// on an empty holder is a broken precondition (Panic).
class BackupComponents {
 public:
  BackupComponents() = default;
  // Takes over one reference of `components` (null: an empty holder).
  explicit BackupComponents(platform::vss::IVssBackupComponents* components) : components_(components) {}
  BackupComponents(BackupComponents&& other) noexcept : components_(std::exchange(other.components_, nullptr)) {}
  BackupComponents& operator=(BackupComponents&& other) noexcept;
  BackupComponents(const BackupComponents&) = delete;
  BackupComponents& operator=(const BackupComponents&) = delete;
  ~BackupComponents() { (void)Release(); }

  // InitializeForBackup without a backup document.
  [[nodiscard]] errors::Status InitializeForBackup();
  // SetBackupState; the interface takes the backup type before partial file support.
  [[nodiscard]] errors::Status SetBackupState(bool select_components, bool bootable_system_state,
                                              bool partial_file_support, VSS_BACKUP_TYPE backup_type);
  [[nodiscard]] errors::Result<VssAsync> GatherWriterMetadata();
  [[nodiscard]] errors::Result<VssAsync> PrepareForBackup();
  [[nodiscard]] errors::Result<VssAsync> DoSnapshotSet();
  [[nodiscard]] errors::Result<VssAsync> BackupComplete();
  // Starts a snapshot set; its id.
  [[nodiscard]] errors::Result<VSS_ID> StartSnapshotSet();
  // Adds the volume ("C:\") to the set started last on this object (the set
  // id is not passed to the interface; the system chooses the provider). The
  // volume path is first read through the file system: its error is returned
  // without calling the interface.
  [[nodiscard]] errors::Result<VSS_ID> AddToSnapshotSet(std::string_view volume, const VSS_ID& set_id);
  // The properties of a snapshot. An unknown id gives "Object was not found :/
  // (<id>) prop: <record> orignal-error: <system text>"; other failures the
  // error carrying the HRESULT.
  [[nodiscard]] errors::Result<SnapshotProperties> GetSnapshotProperties(const VSS_ID& snapshot_id);
  // Deletes the snapshot set and its snapshots (not forced).
  [[nodiscard]] errors::Status DeleteSnapshot(const VSS_ID& set_id);
  // Drops the reference now; returns the count left (0 for an empty holder).
  std::uint32_t Release();

  [[nodiscard]] platform::vss::IVssBackupComponents* get() const { return components_; }

 private:
  platform::vss::IVssBackupComponents* components_ = nullptr;
};

// Makes the backup components object through vssapi.dll's export
// CreateVssBackupComponentsInternal (loading the library when needed). A
// missing library or export gives the loader's error; a failing call logs
// "CreateVssBackupComponents fail <hr> <text> <nil>" and returns the error
// carrying its HRESULT.
[[nodiscard]] errors::Result<BackupComponents> CreateVSSBackupComponents();

}  // namespace vss
