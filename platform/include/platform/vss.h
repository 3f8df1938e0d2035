// Volume Shadow Copy requester interfaces (IVssBackupComponents, IVssAsync)
// and the loading of vssapi.dll, shaped like the Windows SDK.
//
// Methods return an HRESULT (S_OK on success) and give their results through
// out parameters, as the COM interfaces do. Objects are reference counted:
// every interface pointer handed out must be balanced by Release.
//
// On the simulated machine a snapshot is a point-in-time copy of the drive's
// folder, <root>/snapshots/<N>/, reached under the device path
// \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy<N> by every file operation of
// the platform layer; it reads files that other programs hold exclusively.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/knownfolder.h"

namespace platform::vss {

// HRESULTs the interfaces give.
inline constexpr HRESULT kE_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT kE_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT kE_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT kVSS_E_BAD_STATE = static_cast<HRESULT>(0x80042301);
inline constexpr HRESULT kVSS_E_UNEXPECTED = static_cast<HRESULT>(0x80042302);
inline constexpr HRESULT kVSS_E_PROVIDER_NOT_REGISTERED = static_cast<HRESULT>(0x80042304);
inline constexpr HRESULT kVSS_E_OBJECT_NOT_FOUND = static_cast<HRESULT>(0x80042308);
inline constexpr HRESULT kVSS_E_VOLUME_NOT_SUPPORTED = static_cast<HRESULT>(0x8004230C);
inline constexpr HRESULT kVSS_E_OBJECT_ALREADY_EXISTS = static_cast<HRESULT>(0x8004230D);
inline constexpr HRESULT kVSS_E_INSUFFICIENT_STORAGE = static_cast<HRESULT>(0x8004231F);
inline constexpr HRESULT kVSS_E_SNAPSHOT_SET_IN_PROGRESS = static_cast<HRESULT>(0x80042316);
inline constexpr HRESULT kVSS_S_ASYNC_PENDING = 0x00042309;
inline constexpr HRESULT kVSS_S_ASYNC_FINISHED = 0x0004230A;
inline constexpr HRESULT kVSS_S_ASYNC_CANCELLED = 0x0004230B;

// The system's message text for an HRESULT; codes without a known text give
// "Unknown HRESULT 0x<8 hex digits>". FACILITY_WIN32 codes give the Win32 text.
[[nodiscard]] std::string HResultMessage(HRESULT hr);
// An error carrying the HRESULT (as its unsigned code) with HResultMessage.
[[nodiscard]] errors::Error HResultError(HRESULT hr);

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};
  friend bool operator==(const GUID&, const GUID&) = default;
};
using VSS_ID = GUID;
inline constexpr GUID GUID_NULL{};
// The system's software provider, the one AddToSnapshotSet chooses for GUID_NULL.
inline constexpr GUID kSoftwareProvider{0xB5946137, 0x7B9F, 0x4925, {0xAF, 0x80, 0x51, 0xAB, 0xD6, 0x0B, 0x20, 0xD5}};
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits.
[[nodiscard]] std::string GuidToString(const GUID& id);
// The inverse of GuidToString (either letter case); malformed text: nullopt.
[[nodiscard]] std::optional<GUID> GuidFromString(std::string_view text);

using VSS_PWSZ = char16_t*;  // NUL-terminated UTF-16 text
using VSS_TIMESTAMP = std::int64_t;  // FILETIME: 100 ns units since 1601-01-01 UTC

enum VSS_BACKUP_TYPE : std::int32_t {
  VSS_BT_UNDEFINED = 0, VSS_BT_FULL = 1, VSS_BT_INCREMENTAL = 2, VSS_BT_DIFFERENTIAL = 3,
  VSS_BT_LOG = 4, VSS_BT_COPY = 5, VSS_BT_OTHER = 6,
};
enum VSS_OBJECT_TYPE : std::int32_t {
  VSS_OBJECT_UNKNOWN = 0, VSS_OBJECT_NONE = 1, VSS_OBJECT_SNAPSHOT_SET = 2, VSS_OBJECT_SNAPSHOT = 3,
};
enum VSS_SNAPSHOT_STATE : std::int32_t { VSS_SS_UNKNOWN = 0, VSS_SS_CREATED = 12 };

// Contexts (SetContext). Snapshots of a context without the no-auto-release
// attribute are deleted when the last reference to their object is released.
inline constexpr std::int32_t kVSS_CTX_BACKUP = 0;
inline constexpr std::int32_t kVSS_CTX_FILE_SHARE_BACKUP = 0x10;
inline constexpr std::int32_t kVSS_CTX_APP_ROLLBACK = 0x9;
inline constexpr std::int32_t kVSS_CTX_CLIENT_ACCESSIBLE = 0x1d;
inline constexpr std::int32_t kVSS_VOLSNAP_ATTR_NO_AUTO_RELEASE = 0x8;

// The snapshot properties record, in the SDK's field order. The texts are
// owned by the system and freed by VssFreeSnapshotProperties.
struct VSS_SNAPSHOT_PROP {
  VSS_ID snapshot_id;
  VSS_ID snapshot_set_id;
  std::int32_t snapshots_count;
  VSS_PWSZ snapshot_device_object;
  VSS_PWSZ original_volume_name;
  VSS_PWSZ originating_machine;
  VSS_PWSZ service_machine;
  VSS_PWSZ exposed_name;
  VSS_PWSZ exposed_path;
  VSS_ID provider_id;
  std::int32_t snapshot_attributes;
  VSS_TIMESTAMP creation_timestamp;
  VSS_SNAPSHOT_STATE status;
};

class IUnknown {
 public:
  virtual std::uint32_t AddRef() = 0;
  // Drops one reference; returns the remaining count. The object is gone at 0.
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// An asynchronous operation.
class IVssAsync : public IUnknown {
 public:
  // Cancels a pending operation (S_OK; its status becomes VSS_S_ASYNC_CANCELLED);
  // an operation that has already ended gives its status (VSS_S_ASYNC_FINISHED ...).
  virtual HRESULT Cancel() = 0;
  // Waits until the operation ends or `milliseconds` pass (0xFFFFFFFF: no limit).
  // A wait that runs out is S_OK; QueryStatus then gives VSS_S_ASYNC_PENDING.
  virtual HRESULT Wait(std::uint32_t milliseconds) = 0;
  // *status: VSS_S_ASYNC_PENDING, VSS_S_ASYNC_FINISHED, VSS_S_ASYNC_CANCELLED,
  // or the failure HRESULT of the operation. A null status: E_POINTER.
  virtual HRESULT QueryStatus(HRESULT* status, std::int32_t* reserved) = 0;
};

// The requester's backup components object. Methods called out of order give
// VSS_E_BAD_STATE; null out parameters give E_POINTER.
class IVssBackupComponents : public IUnknown {
 public:
  // Must come first; a second call: VSS_E_BAD_STATE. The document must be null.
  virtual HRESULT InitializeForBackup(const char16_t* backup_document) = 0;
  virtual HRESULT SetContext(std::int32_t context) = 0;
  virtual HRESULT SetBackupState(bool select_components, bool bootable_system_state,
                                 VSS_BACKUP_TYPE backup_type, bool partial_file_support) = 0;
  virtual HRESULT GatherWriterMetadata(IVssAsync** async) = 0;
  // Starts a snapshot set (one open set at a time: VSS_E_SNAPSHOT_SET_IN_PROGRESS).
  virtual HRESULT StartSnapshotSet(VSS_ID* snapshot_set_id) = 0;
  // Adds a volume ("C:\", a drive root) to the open set. Not a drive root:
  // E_INVALIDARG; no such drive: VSS_E_OBJECT_NOT_FOUND; added twice:
  // VSS_E_OBJECT_ALREADY_EXISTS; no open set: VSS_E_BAD_STATE; a provider
  // other than GUID_NULL or kSoftwareProvider: VSS_E_PROVIDER_NOT_REGISTERED.
  virtual HRESULT AddToSnapshotSet(const char16_t* volume, VSS_ID provider_id, VSS_ID* snapshot_id) = 0;
  virtual HRESULT PrepareForBackup(IVssAsync** async) = 0;
  // Takes the snapshots of the open set at the moment of the call; the
  // operation reports its end (or failure, e.g. VSS_E_INSUFFICIENT_STORAGE
  // when the copy cannot be made) through the IVssAsync.
  virtual HRESULT DoSnapshotSet(IVssAsync** async) = 0;
  // Fills a zeroed record; unknown id: VSS_E_OBJECT_NOT_FOUND.
  virtual HRESULT GetSnapshotProperties(VSS_ID snapshot_id, VSS_SNAPSHOT_PROP* prop) = 0;
  // Deletes a snapshot set (VSS_OBJECT_SNAPSHOT_SET) or one snapshot
  // (VSS_OBJECT_SNAPSHOT) of the machine. Unknown id: VSS_E_OBJECT_NOT_FOUND;
  // other types: E_INVALIDARG.
  virtual HRESULT DeleteSnapshots(VSS_ID source_id, VSS_OBJECT_TYPE type, bool force_delete,
                                  std::int32_t* deleted_snapshots, VSS_ID* nondeleted_snapshot_id) = 0;
  virtual HRESULT BackupComplete(IVssAsync** async) = 0;
  virtual HRESULT AbortBackup() = 0;
};

// vssapi.dll's exports, as found by GetProcAddress. CreateVssBackupComponents
// gives E_ACCESSDENIED to a process that is neither elevated nor SYSTEM.
using CreateVssBackupComponentsFn = HRESULT (*)(IVssBackupComponents** components);
using VssFreeSnapshotPropertiesFn = void (*)(VSS_SNAPSHOT_PROP* prop);
using FARPROC = void (*)();

struct Module;
using HMODULE = const Module*;

// LoadLibrary by name. The simulated machine knows "vssapi.dll" (any letter
// case); another name fails with ERROR_MOD_NOT_FOUND (126) and a text naming
// the library. A module stays loaded for the life of the process.
[[nodiscard]] errors::Result<HMODULE> LoadLibrary(std::string_view name);
// The export of that name: "CreateVssBackupComponentsInternal",
// "VssFreeSnapshotPropertiesInternal" and "VssFreeSnapshotProperties". Another
// name fails with ERROR_PROC_NOT_FOUND (127) and a text naming the export.
[[nodiscard]] errors::Result<FARPROC> GetProcAddress(HMODULE module, std::string_view name);

}  // namespace platform::vss
