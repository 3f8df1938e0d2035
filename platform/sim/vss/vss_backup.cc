// The simulated backup components object (IVssBackupComponents): a state
// machine over the snapshot store, with faults injected per method.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "base/wintext/wintext.h"
#include "platform/identity.h"
#include "platform/vss.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "simcontrol/machine.h"
#include "vss/vss_internal.h"

namespace platform::vss {

namespace {

namespace stdfs = std::filesystem;
using sim::vss::Fault;
using sim::vss::NewText;
using sim::vss::Snapshot;

// FILETIME of now: 100 ns units since 1601-01-01 UTC.
VSS_TIMESTAMP FileTimeNow() {
  // Offset between the FILETIME epoch (1601) and the Unix epoch (1970) in 100 ns units. One second
  // after the Unix epoch is 1000000000 ns, which is 10000000 units, so the result is
  // 116444736010000000.
  constexpr std::int64_t kUnixEpoch = 116444736000000000;
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpoch + since.count() / 100;
}

// "X:\" or "X:/" with an ASCII letter: the drive letter, upper-cased.
std::optional<char> DriveRoot(std::string_view volume) {
  // Only the root itself passes: "C:" has two characters and "C:\dir" more than three, so both
  // give nullopt.
  if (volume.size() != 3 || volume[1] != ':' || (volume[2] != '\\' && volume[2] != '/')) return std::nullopt;
  char c = volume[0];
  // Folding comes before the range check, so one comparison covers both cases: 'c' - 'a' + 'A' is
  // 'C', while a digit such as '1' stays as it is and is refused.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

// The calls step through three flags: InitializeForBackup sets initialized_, StartSnapshotSet
// opens the set, and DoSnapshotSet closes it and sets set_done_. Neither initialized_ nor
// set_done_ is cleared again, so one object makes at most one set. Its lifetime is the reference
// count alone, hence the private destructor.
class BackupComponents final : public IVssBackupComponents {
 public:
  BackupComponents(stdfs::path root, std::string computer) : root_(std::move(root)), computer_(std::move(computer)) {}

  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override {
    // The result of the atomic decrement is kept in a local: just one caller can see 0, and refs_
    // must not be read after the delete. That caller may be the worker thread of DoSnapshotSet.
    std::uint32_t left = --refs_;
    if (left == 0) {
      // Snapshots of an auto-release context do not outlive their object.
      if ((context_ & kVSS_VOLSNAP_ATTR_NO_AUTO_RELEASE) == 0) DiscardOwned();
      delete this;
    }
    return left;
  }

  HRESULT InitializeForBackup(const char16_t* backup_document) override {
    // The injected fault is asked for before the state and argument checks, so a test gets its
    // status whatever state the object is in.
    if (auto f = Injected("InitializeForBackup")) return *f;
    if (initialized_) return kVSS_E_BAD_STATE;
    if (backup_document != nullptr) return kE_INVALIDARG;  // restoring a backup document is not simulated
    initialized_ = true;
    return kS_OK;
  }

  HRESULT SetContext(std::int32_t context) override {
    if (auto f = Injected("SetContext")) return *f;
    // The context is fixed once a set is open, since TakeAll writes it into the snapshots and
    // Release decides by it whether they are deleted.
    if (!initialized_ || set_open_ || set_done_) return kVSS_E_BAD_STATE;
    static constexpr std::int32_t kKnown[] = {kVSS_CTX_BACKUP, kVSS_CTX_FILE_SHARE_BACKUP, kVSS_CTX_APP_ROLLBACK,
                                              0x19, 0x0d, kVSS_CTX_CLIENT_ACCESSIBLE};
    // The whole value must match an entry; a known context with a further attribute bit added is
    // refused.
    if (std::find(std::begin(kKnown), std::end(kKnown), context) == std::end(kKnown)) return kE_INVALIDARG;
    context_ = context;
    return kS_OK;
  }

  HRESULT SetBackupState(bool, bool, VSS_BACKUP_TYPE backup_type, bool) override {
    if (auto f = Injected("SetBackupState")) return *f;
    if (!initialized_) return kVSS_E_BAD_STATE;
    // Only the range of the backup type is checked. Nothing is stored, so the call has no effect
    // on later ones.
    if (backup_type < VSS_BT_UNDEFINED || backup_type > VSS_BT_OTHER) return kE_INVALIDARG;
    return kS_OK;
  }

  // Neither this operation nor PrepareForBackup moves the state on; StartSnapshotSet asks only for
  // initialized_.
  HRESULT GatherWriterMetadata(IVssAsync** async) override { return Operation("GatherWriterMetadata", async); }
  HRESULT PrepareForBackup(IVssAsync** async) override { return Operation("PrepareForBackup", async); }

  HRESULT StartSnapshotSet(VSS_ID* snapshot_set_id) override {
    if (auto f = Injected("StartSnapshotSet")) return *f;
    if (snapshot_set_id == nullptr) return kE_POINTER;
    if (!initialized_) return kVSS_E_BAD_STATE;
    // An open set is reported apart from a finished one: a second start before DoSnapshotSet gives
    // SNAPSHOT_SET_IN_PROGRESS, one after it BAD_STATE.
    if (set_open_) return kVSS_E_SNAPSHOT_SET_IN_PROGRESS;
    if (set_done_) return kVSS_E_BAD_STATE;  // one snapshot set per backup
    set_id_ = sim::vss::NewGuid();
    set_open_ = true;
    *snapshot_set_id = set_id_;
    return kS_OK;
  }

  HRESULT AddToSnapshotSet(const char16_t* volume, VSS_ID provider_id, VSS_ID* snapshot_id) override {
    if (auto f = Injected("AddToSnapshotSet")) return *f;
    if (snapshot_id == nullptr) return kE_POINTER;
    if (volume == nullptr) return kE_INVALIDARG;
    if (!initialized_ || !set_open_) return kVSS_E_BAD_STATE;
    // GUID_NULL leaves the choice of provider to the service, which here ends at the software
    // provider too.
    if (provider_id != GUID_NULL && provider_id != kSoftwareProvider) return kVSS_E_PROVIDER_NOT_REGISTERED;
    auto drive = DriveRoot(wintext::FromUtf16(volume));
    if (!drive) return kE_INVALIDARG;
    std::error_code ec;
    // With the error_code overload a host error does not throw; it reads as "no such drive".
    if (!stdfs::is_directory(root_ / "drives" / std::string(1, *drive), ec)) return kVSS_E_OBJECT_NOT_FOUND;
    // DriveRoot has upper-cased the letter, so "c:\" and "C:/" count as the same volume here.
    for (const auto& p : pending_) {
      if (p.drive == *drive) return kVSS_E_OBJECT_ALREADY_EXISTS;
    }
    // Only the request is recorded. Count, context, creation time and owner keep their defaults
    // until TakeAll, because the size of the set is not known yet.
    Snapshot s;
    s.id = sim::vss::NewGuid();
    s.set_id = set_id_;
    s.drive = *drive;
    pending_.push_back(s);
    *snapshot_id = s.id;
    return kS_OK;
  }

  HRESULT DoSnapshotSet(IVssAsync** async) override {
    if (auto f = Injected("DoSnapshotSet")) return *f;
    if (async == nullptr) return kE_POINTER;
    if (!initialized_ || !set_open_ || pending_.empty()) return kVSS_E_BAD_STATE;
    // The state changes before the operation starts, so a second call is refused even while the
    // first is pending, and a failed set cannot be tried again on this object.
    set_open_ = false;
    set_done_ = true;
    // The status and the delay are read now, on the caller's thread; changing the faults while the
    // operation is pending does not alter how it ends.
    const HRESULT status = Status("DoSnapshotSet");
    // The snapshots are taken by the operation, which holds this object
    // while it needs it; a cancelled creation leaves no snapshot behind.
    AddRef();
    // The deleter gives back the reference taken by AddRef. Both lambdas share this one pointer,
    // so Release runs once, when the last copy of them is gone.
    std::shared_ptr<BackupComponents> self(this, [](BackupComponents* held) { held->Release(); });
    *async = sim::vss::NewWorkAsync(
        Pending("DoSnapshotSet"), [self, status] { return status == kVSS_S_ASYNC_FINISHED ? self->TakeAll() : status; },
        [self] { self->DiscardOwned(); });
    return kS_OK;
  }

  HRESULT GetSnapshotProperties(VSS_ID snapshot_id, VSS_SNAPSHOT_PROP* prop) override {
    if (auto f = Injected("GetSnapshotProperties")) return *f;
    if (prop == nullptr) return kE_POINTER;
    if (!initialized_) return kVSS_E_BAD_STATE;
    // The lookup goes to the store, not to snapshots_, so it also finds snapshots that other
    // objects took.
    auto list = sim::vss::ListSnapshots(root_);
    if (!list) return kVSS_E_UNEXPECTED;
    auto it = std::find_if(list->begin(), list->end(), [&](const Snapshot& s) { return s.id == snapshot_id; });
    if (it == list->end()) return kVSS_E_OBJECT_NOT_FOUND;
    *prop = VSS_SNAPSHOT_PROP{};
    prop->snapshot_id = it->id;
    prop->snapshot_set_id = it->set_id;
    prop->snapshots_count = it->count;
    prop->snapshot_device_object = NewText(it->DeviceObject());
    // The volume GUID is made from the drive letter's character code: 'C' is 0x43, which gives
    // \\?\Volume{00000043-0000-0000-0000-000000000000}\.
    prop->original_volume_name =
        NewText(fmt::format("\\\\?\\Volume{{{:08X}-0000-0000-0000-000000000000}}\\", static_cast<int>(it->drive)));
    prop->originating_machine = NewText(computer_);
    prop->service_machine = NewText(computer_);
    prop->provider_id = kSoftwareProvider;
    prop->snapshot_attributes = it->context | 0x20000;  // differential, made by the software provider
    prop->creation_timestamp = it->created;
    prop->status = VSS_SS_CREATED;
    return kS_OK;
  }

  HRESULT DeleteSnapshots(VSS_ID source_id, VSS_OBJECT_TYPE type, bool /*force_delete*/,
                          std::int32_t* deleted_snapshots, VSS_ID* nondeleted_snapshot_id) override {
    if (auto f = Injected("DeleteSnapshots")) return *f;
    if (deleted_snapshots == nullptr || nondeleted_snapshot_id == nullptr) return kE_POINTER;
    *deleted_snapshots = 0;
    *nondeleted_snapshot_id = GUID_NULL;
    if (!initialized_) return kVSS_E_BAD_STATE;
    if (type != VSS_OBJECT_SNAPSHOT_SET && type != VSS_OBJECT_SNAPSHOT) return kE_INVALIDARG;
    auto list = sim::vss::ListSnapshots(root_);
    if (!list) return kVSS_E_UNEXPECTED;
    bool found = false;
    for (const auto& s : *list) {
      if ((type == VSS_OBJECT_SNAPSHOT_SET ? s.set_id : s.id) != source_id) continue;
      found = true;
      // The first failure ends the loop. If the second of three snapshots fails, the caller gets a
      // count of 1 and the second one's id, and the third is not tried.
      if (!sim::vss::DeleteSnapshot(root_, s.number)) {
        *nondeleted_snapshot_id = s.id;
        return kVSS_E_UNEXPECTED;
      }
      ++*deleted_snapshots;
      // The snapshot also leaves snapshots_, so that DiscardOwned does not delete its number again
      // later. The lock is needed because TakeAll may be appending on its own thread.
      std::lock_guard lock(snapshots_mu_);
      std::erase_if(snapshots_, [&](const Snapshot& o) { return o.number == s.number; });
    }
    return found ? kS_OK : kVSS_E_OBJECT_NOT_FOUND;
  }

  HRESULT BackupComplete(IVssAsync** async) override {
    // A fault injected for this method wins over BAD_STATE: the call then goes on to Operation,
    // which returns the fault. A missing initialization is left to Operation as well.
    if (initialized_ && !set_done_ && !Injected("BackupComplete")) return kVSS_E_BAD_STATE;
    return Operation("BackupComplete", async);
  }

  HRESULT AbortBackup() override {
    if (!initialized_) return kVSS_E_BAD_STATE;
    // Unlike Release, this deletes the object's snapshots whatever the context, including those
    // that would outlive it.
    DiscardOwned();
    return kS_OK;
  }

 private:
  ~BackupComponents() override = default;

  // Every method starts here: it waits while a test holds it, then gives the
  // fault injected for it, if any.
  std::optional<HRESULT> Injected(std::string_view method) const {
    sim::vss::WaitWhileHeld(root_, method);
    auto f = Fault(root_, method);
    if (!f) return std::nullopt;
    // The cast keeps the low 32 bits: 0x80042301 is stored as the positive 2147754753 and becomes
    // the status with that same bit pattern.
    return static_cast<HRESULT>(static_cast<std::uint32_t>(*f));
  }
  // The key "DoSnapshotSet.status" decides how the operation ends, whereas plain "DoSnapshotSet"
  // makes the call itself fail and no operation is created.
  HRESULT Status(std::string_view method) const {
    auto f = Fault(root_, fmt::format("{}.status", method));
    return f ? static_cast<HRESULT>(static_cast<std::uint32_t>(*f)) : kVSS_S_ASYNC_FINISHED;
  }
  // Without a fault, or with a negative one, the delay is 0.
  std::chrono::milliseconds Pending(std::string_view method) const {
    auto f = Fault(root_, fmt::format("{}.delay_ms", method));
    return std::chrono::milliseconds(f ? std::max<std::int64_t>(*f, 0) : 0);
  }

  // A method whose work is an asynchronous operation with nothing to do here.
  HRESULT Operation(std::string_view method, IVssAsync** async) {
    if (auto f = Injected(method)) return *f;
    if (async == nullptr) return kE_POINTER;
    if (!initialized_) return kVSS_E_BAD_STATE;
    *async = sim::vss::NewAsync(Pending(method), Status(method));
    return kS_OK;
  }

  // Takes the snapshots of the set now; on a failure none stays. Snapshots
  // that do not outlive their requester name this process as their owner.
  HRESULT TakeAll() {
    // Taken once, so all snapshots of the set carry the same creation time.
    VSS_TIMESTAMP now = FileTimeNow();
    const auto self = static_cast<std::uint32_t>(::getpid());
    // Each entry is copied and pending_ stays unchanged. It is read without a lock because
    // AddToSnapshotSet refuses to add once DoSnapshotSet has closed the set.
    for (auto s : pending_) {
      s.count = static_cast<std::int32_t>(pending_.size());
      s.context = context_;
      s.created = now;
      if ((context_ & kVSS_VOLSNAP_ATTR_NO_AUTO_RELEASE) == 0) {
        // TakeSnapshot deletes snapshots whose owner has ended, so this mark gets them removed
        // even if the process dies before the last Release.
        s.owner_pid = self;
        s.owner_start = process::internal::ReadStartTicks(self).value_or(0);
      }
      auto taken = sim::vss::TakeSnapshot(root_, s);
      if (!taken) {
        // Removes the snapshots taken earlier in this loop; the one that failed has left nothing
        // itself.
        DiscardOwned();
        return taken.error().Code() == kErrorDiskFull ? kVSS_E_INSUFFICIENT_STORAGE : kVSS_E_UNEXPECTED;
      }
      std::lock_guard lock(snapshots_mu_);
      // The returned record is kept rather than s, as its number is what DeleteSnapshot needs.
      snapshots_.push_back(*taken);
    }
    return kVSS_S_ASYNC_FINISHED;
  }

  // The list is swapped out under the lock and the deleting done outside it. Of two callers at
  // once, the second finds the list empty, so no snapshot is deleted twice.
  void DiscardOwned() {
    std::vector<Snapshot> owned;
    {
      std::lock_guard lock(snapshots_mu_);
      owned.swap(snapshots_);
    }
    for (const auto& s : owned) (void)sim::vss::DeleteSnapshot(root_, s.number);
  }

  // Starts at 1 for the reference that the creator receives.
  std::atomic<std::uint32_t> refs_{1};
  stdfs::path root_;
  std::string computer_;
  bool initialized_ = false;
  std::int32_t context_ = kVSS_CTX_BACKUP;
  bool set_open_ = false;
  bool set_done_ = false;
  VSS_ID set_id_;
  std::vector<Snapshot> pending_;    // volumes added to the open set
  std::mutex snapshots_mu_;          // the operation of DoSnapshotSet adds to snapshots_
  std::vector<Snapshot> snapshots_;  // snapshots this object took and has not deleted
};

}  // namespace

HRESULT CreateVssBackupComponentsInternal(IVssBackupComponents** components) {
  if (components == nullptr) return kE_POINTER;
  *components = nullptr;
  auto root = machine::Root();
  if (!root) return kE_UNEXPECTED;
  // Checked before the identity, so a test can inject a creation failure without being elevated.
  if (auto f = Fault(*root, "CreateVssBackupComponents")) return static_cast<HRESULT>(static_cast<std::uint32_t>(*f));
  // Only administrators (elevated) and SYSTEM hold the backup privilege.
  auto id = CurrentIdentity();
  if (!id || !(id->IsSystem() || id->elevated)) return kE_ACCESSDENIED;
  auto info = machine::Load(*root);
  if (!info) return kE_UNEXPECTED;
  *components = new BackupComponents(*root, info->computer_name);
  return kS_OK;
}

}  // namespace platform::vss
