// The snapshot properties record: its texts, its release and its path rule.
#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "pkg/vss/internal.h"
#include "pkg/vss/snapshot_prop.h"

namespace vss {

namespace pvss = platform::vss;

namespace {

// Manages the texts that the system allocates for a snapshot record and turns the record into
// strings and paths. Ownership hangs on one flag: a filled record starts as owned, a move hands
// the flag over, and the explicit free, the move assignment and the destructor all go through
// FreeTexts only while it is set. FreeTexts nulls the text pointers, after which the getters
// return empty strings. VolumePath and FormatSnapshotProp work on a plain record and free nothing.
std::string FormatGuid(const pvss::GUID& id) {
  return fmt::format("{{Data1:{} Data2:{} Data3:{} Data4:[{}]}}", id.Data1, id.Data2, id.Data3,
                     fmt::join(id.Data4, " "));
}

// Shows the address and never reads the text behind it.
std::string FormatText(const char16_t* text) {
  if (text == nullptr) return "<nil>";
  return fmt::format("{}", fmt::ptr(text));
}

// Calls the export on the record; the record's text pointers are cleared.
errors::Status FreeTexts(VSS_SNAPSHOT_PROP& prop) {
  // The lookup comes first, so a missing export returns before the record is touched and its
  // pointers stay usable.
  ZARVO_ASSIGN_OR_RETURN(auto proc, internal::FindExport("VssFreeSnapshotProperties"));
  reinterpret_cast<pvss::VssFreeSnapshotPropertiesFn>(proc)(&prop);
  for (pvss::VSS_PWSZ* text : {&prop.snapshot_device_object, &prop.original_volume_name, &prop.originating_machine,
                               &prop.service_machine, &prop.exposed_name, &prop.exposed_path}) {
    *text = nullptr;
  }
  return {};
}

}  // namespace

// The source is left zeroed and not owning, so its destructor frees nothing and the texts have a
// single owner.
SnapshotProperties::SnapshotProperties(SnapshotProperties&& other) noexcept
    : prop_(std::exchange(other.prop_, VSS_SNAPSHOT_PROP{})), owned_(std::exchange(other.owned_, false)) {}

SnapshotProperties& SnapshotProperties::operator=(SnapshotProperties&& other) noexcept {
  // Without this test a self-move would free the very texts it should keep.
  if (this != &other) {
    if (owned_) (void)FreeTexts(prop_);
    prop_ = std::exchange(other.prop_, VSS_SNAPSHOT_PROP{});
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

SnapshotProperties::~SnapshotProperties() {
  // Without the export the texts cannot be given back; they are left as they are.
  if (owned_) (void)FreeTexts(prop_);
}

std::string Utf16ToUtf8(const char16_t* text) { return wintext::FromUtf16(text); }

std::string SnapshotProperties::GetSnapshotDeviceObject() const { return Utf16ToUtf8(prop_.snapshot_device_object); }
std::string SnapshotProperties::GetOriginalVolumeName() const { return Utf16ToUtf8(prop_.original_volume_name); }
std::string SnapshotProperties::GetOriginatingMachine() const { return Utf16ToUtf8(prop_.originating_machine); }
std::string SnapshotProperties::GetServiceMachine() const { return Utf16ToUtf8(prop_.service_machine); }
std::string SnapshotProperties::GetExposedName() const { return Utf16ToUtf8(prop_.exposed_name); }
std::string SnapshotProperties::GetExposedPath() const { return Utf16ToUtf8(prop_.exposed_path); }

errors::Status VssFreeSnapshotProperties(SnapshotProperties& prop) {
  // Empty, moved-from and already freed records succeed here without needing the export at all.
  if (!prop.owned_) return {};
  // Ownership is given up only after the free succeeded; on failure the caller may try again, and
  // the destructor will.
  if (auto freed = FreeTexts(prop.prop_); !freed) return freed;
  prop.owned_ = false;
  return {};
}

std::string VolumePath(const VSS_SNAPSHOT_PROP* prop, std::string_view full_path) {
  if (prop == nullptr) return "Nil property cannot make a path";
  std::string out = Utf16ToUtf8(prop->snapshot_device_object);
  // The size test keeps substr from throwing on paths shorter than two characters; "C:" or less
  // gives the bare device object. No separator is added: "C:\x" contributes "\x", while "C:x"
  // would join "x" directly to the device name.
  if (full_path.size() > 2) out.append(full_path.substr(2));
  return out;
}

// Doubled braces print as single ones. The status is cast to print as a number, so VSS_SS_CREATED
// appears as 12.
std::string FormatSnapshotProp(const VSS_SNAPSHOT_PROP& p) {
  return fmt::format(
      "{{SnapshotID:{} SnapshotSetID:{} SnapshotsCount:{} SnapshotDeviceObject:{} OriginalVolumeName:{} "
      "OriginatingMachine:{} ServiceMachine:{} ExposedName:{} ExposedPath:{} ProviderId:{} SnapshotAttributes:{} "
      "CreationTimestamp:{} Status:{}}}",
      FormatGuid(p.snapshot_id), FormatGuid(p.snapshot_set_id), p.snapshots_count, FormatText(p.snapshot_device_object),
      FormatText(p.original_volume_name), FormatText(p.originating_machine), FormatText(p.service_machine),
      FormatText(p.exposed_name), FormatText(p.exposed_path), FormatGuid(p.provider_id), p.snapshot_attributes,
      p.creation_timestamp, static_cast<std::int32_t>(p.status));
}

}  // namespace vss
