// The backup components object's methods and its creation.
#include <string>

#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "pkg/logger/logger.h"
#include "pkg/vss/backup_components.h"
#include "pkg/vss/internal.h"
#include "platform/fs.h"

namespace vss {

namespace pvss = platform::vss;
using internal::CheckHr;

namespace {

// Keeps a call on an empty or moved-from holder from dereferencing null.
pvss::IVssBackupComponents* Checked(pvss::IVssBackupComponents* components) {
  if (components == nullptr) errors::Panicf("vss: operation on an empty IVssBackupComponents");
  return components;
}

// Calls a method that hands out an asynchronous operation.
errors::Result<VssAsync> StartAsync(pvss::IVssBackupComponents* components,
                                    HRESULT (pvss::IVssBackupComponents::*method)(pvss::IVssAsync**)) {
  // Starts as null, so `held` is simply empty when the method fails without setting it.
  pvss::IVssAsync* async = nullptr;
  // Calling through a member pointer lets the four asynchronous operations share one null check
  // and one way of taking ownership.
  HRESULT hr = (Checked(components)->*method)(&async);
  VssAsync held(async);  // released on failure as well, should the method have set it
  ZARVO_RETURN_IF_ERROR(CheckHr(hr));
  return held;
}

}  // namespace

BackupComponents& BackupComponents::operator=(BackupComponents&& other) noexcept {
  // A self-move must leave the reference in place, and Release would drop it.
  if (this != &other) {
    (void)Release();
    components_ = std::exchange(other.components_, nullptr);
  }
  return *this;
}

std::uint32_t BackupComponents::Release() {
  if (components_ == nullptr) return 0;
  // Emptying the holder first means that the destructor cannot release the same reference again.
  return std::exchange(components_, nullptr)->Release();
}

errors::Status BackupComponents::InitializeForBackup() {
  return CheckHr(Checked(components_)->InitializeForBackup(nullptr));
}

errors::Status BackupComponents::SetBackupState(bool select_components, bool bootable_system_state,
                                                bool partial_file_support, VSS_BACKUP_TYPE backup_type) {
  return CheckHr(Checked(components_)->SetBackupState(select_components, bootable_system_state, backup_type,
                                                      partial_file_support));
}

// Success says only that the gathering was started. The caller passes the returned operation to
// WaitForAsync to learn how it ended; the same holds for the three methods that follow.
errors::Result<VssAsync> BackupComponents::GatherWriterMetadata() {
  return StartAsync(components_, &pvss::IVssBackupComponents::GatherWriterMetadata);
}

errors::Result<VssAsync> BackupComponents::PrepareForBackup() {
  return StartAsync(components_, &pvss::IVssBackupComponents::PrepareForBackup);
}

// Takes the snapshots of the volumes added since StartSnapshotSet, so AddToSnapshotSet has to come
// first.
errors::Result<VssAsync> BackupComponents::DoSnapshotSet() {
  return StartAsync(components_, &pvss::IVssBackupComponents::DoSnapshotSet);
}

errors::Result<VssAsync> BackupComponents::BackupComplete() {
  return StartAsync(components_, &pvss::IVssBackupComponents::BackupComplete);
}

// This id names the whole set and is the one DeleteSnapshot takes. GetSnapshotProperties takes the
// id of a single snapshot, which AddToSnapshotSet returns.
errors::Result<VSS_ID> BackupComponents::StartSnapshotSet() {
  VSS_ID set_id = pvss::GUID_NULL;
  ZARVO_RETURN_IF_ERROR(CheckHr(Checked(components_)->StartSnapshotSet(&set_id)));
  return set_id;
}

errors::Result<VSS_ID> BackupComponents::AddToSnapshotSet(std::string_view volume, const VSS_ID& /*set_id*/) {
  // Checked ahead of Stat, so an empty holder panics even when the volume is missing, and
  // components_ can be used directly below.
  Checked(components_);
  if (auto info = platform::fs::Stat(volume); !info) return errors::Fail(info.error());
  // Kept in a variable because the interface gets a pointer into it.
  std::u16string name = wintext::ToUtf16(volume);
  VSS_ID snapshot_id = pvss::GUID_NULL;
  if (auto ok = CheckHr(components_->AddToSnapshotSet(name.c_str(), pvss::GUID_NULL, &snapshot_id)); !ok) {
    return errors::Fail(ok.error());
  }
  return snapshot_id;
}

errors::Result<SnapshotProperties> BackupComponents::GetSnapshotProperties(const VSS_ID& snapshot_id) {
  // Zeroed, so the record can be formatted in the not-found text even when the interface has
  // written nothing to it.
  VSS_SNAPSHOT_PROP prop{};
  HRESULT hr = Checked(components_)->GetSnapshotProperties(snapshot_id, &prop);
  if (hr == platform::kS_OK) return SnapshotProperties(prop);
  if (hr == pvss::kVSS_E_OBJECT_NOT_FOUND) {
    // WrapAs changes the message but keeps the HRESULT, so callers can still recognise the case by
    // its code.
    return errors::Fail(pvss::HResultError(hr).WrapAs(
        fmt::format("Object was not found :/ ({}) prop: {} orignal-error: {}", pvss::GuidToString(snapshot_id),
                    FormatSnapshotProp(prop), pvss::HResultMessage(hr))));
  }
  return errors::Fail(pvss::HResultError(hr));
}

errors::Status BackupComponents::DeleteSnapshot(const VSS_ID& set_id) {
  std::int32_t deleted = 0;
  VSS_ID nondeleted = pvss::GUID_NULL;
  // The object type makes the interface read the id as that of a set. The count and the id of what
  // was not deleted are dropped, so a caller learns of a failure from the HRESULT alone.
  return CheckHr(Checked(components_)->DeleteSnapshots(set_id, pvss::VSS_OBJECT_SNAPSHOT_SET, false, &deleted,
                                                       &nondeleted));
}

errors::Result<BackupComponents> CreateVSSBackupComponents() {
  ZARVO_ASSIGN_OR_RETURN(auto proc, internal::FindExport("CreateVssBackupComponentsInternal"));
  // Nothing checks this cast: the function type has to match the export's real signature and
  // calling convention.
  auto create = reinterpret_cast<pvss::CreateVssBackupComponentsFn>(proc);
  pvss::IVssBackupComponents* components = nullptr;
  HRESULT hr = create(&components);
  // Takes ownership before the HRESULT is looked at, so an object handed out by a failing call is
  // released too.
  BackupComponents held(components);
  if (auto ok = CheckHr(hr); !ok) {
    // The HRESULT is logged as unsigned decimal: access denied, 0x80070005, appears as 2147942405.
    logger::Printf("CreateVssBackupComponents fail {} {} {}", static_cast<std::uint32_t>(hr), ok.error().Message(),
                   components == nullptr ? std::string("<nil>") : fmt::format("{}", fmt::ptr(components)));
    return errors::Fail(ok.error());
  }
  return held;
}

}  // namespace vss
