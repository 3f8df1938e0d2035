// The snapshot properties record (VSS_SNAPSHOT_PROP) and its texts.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/vss.h"

namespace vss {

using platform::vss::VSS_SNAPSHOT_PROP;

// A record filled by the system. Its texts belong to the system and are
// freed through vssapi.dll's VssFreeSnapshotProperties: explicitly, or when
// the holder is destroyed.
class SnapshotProperties {
 public:
  SnapshotProperties() = default;  // a zeroed record that owns nothing
  // Takes over the texts of a record the system has filled.
  explicit SnapshotProperties(const VSS_SNAPSHOT_PROP& filled) : prop_(filled), owned_(true) {}
  SnapshotProperties(SnapshotProperties&& other) noexcept;
  SnapshotProperties& operator=(SnapshotProperties&& other) noexcept;
  SnapshotProperties(const SnapshotProperties&) = delete;
  SnapshotProperties& operator=(const SnapshotProperties&) = delete;
  ~SnapshotProperties();

  [[nodiscard]] const VSS_SNAPSHOT_PROP& Record() const { return prop_; }

  // The texts of the record as UTF-8 (see Utf16ToUtf8); "" once freed.
  [[nodiscard]] std::string GetSnapshotDeviceObject() const;
  [[nodiscard]] std::string GetOriginalVolumeName() const;
  [[nodiscard]] std::string GetOriginatingMachine() const;
  [[nodiscard]] std::string GetServiceMachine() const;
  [[nodiscard]] std::string GetExposedName() const;
  [[nodiscard]] std::string GetExposedPath() const;

 private:
  friend errors::Status VssFreeSnapshotProperties(SnapshotProperties& prop);
  VSS_SNAPSHOT_PROP prop_{};
  bool owned_ = false;
};

// Frees the record's texts through vssapi.dll's export VssFreeSnapshotProperties
// (the export's own outcome is not looked at); the record keeps its ids and
// its text pointers become null. A missing export gives the loader's error and
// the texts stay owned. A record that owns nothing: success.
[[nodiscard]] errors::Status VssFreeSnapshotProperties(SnapshotProperties& prop);

// The path of `full_path` inside the snapshot: the record's device object
// followed by `full_path` without its first two characters (the drive letter
// and colon). Without a record: "Nil property cannot make a path".
[[nodiscard]] std::string VolumePath(const VSS_SNAPSHOT_PROP* prop, std::string_view full_path);

// UTF-16 text up to its NUL as UTF-8: surrogate pairs joined, unpaired
// surrogates replaced by U+FFFD; a null pointer gives "".
[[nodiscard]] std::string Utf16ToUtf8(const char16_t* text);

// The record written out with its field names, as "{SnapshotID:{Data1:0 ...}
// SnapshotSetID:{...} SnapshotsCount:0 SnapshotDeviceObject:<nil> ...}"; text
// pointers are shown as addresses, null ones as <nil>.
[[nodiscard]] std::string FormatSnapshotProp(const VSS_SNAPSHOT_PROP& prop);

}  // namespace vss
