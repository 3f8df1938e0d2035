// LoadLibrary and GetProcAddress for the one library the simulated machine
// has: vssapi.dll with the requester's exports.
#include <fmt/format.h>

#include "base/wintext/wintext.h"
#include "simcontrol/machine.h"
#include "platform/vss.h"
#include "platform/win32_error.h"
#include "vss/vss_internal.h"

namespace platform::vss {

// The caller's handle is the address of such an object. GetProcAddress compares that address, not
// the name, to recognise the library.
struct Module {
  std::string name;
};

namespace {

constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorProcNotFound = 127;

const Module kVssApi{"vssapi.dll"};

std::string LoaderMessage(std::uint32_t code) {
  if (code == kErrorModNotFound) return "The specified module could not be found.";
  if (code == kErrorProcNotFound) return "The specified procedure could not be found.";
  return SystemMessage(code);
}

void FreeSnapshotProperties(VSS_SNAPSHOT_PROP* prop) {
  if (prop == nullptr) return;
  // The array holds the addresses of the fields, so FreeText acts on the caller's struct itself
  // and not on copies of its pointers. The struct's own memory stays with the caller.
  for (VSS_PWSZ* text : {&prop->snapshot_device_object, &prop->original_volume_name, &prop->originating_machine,
                         &prop->service_machine, &prop->exposed_name, &prop->exposed_path}) {
    sim::vss::FreeText(*text);
  }
}

// Injected loader failure of `key`, as a Win32 code.
std::optional<std::uint32_t> LoaderFault(std::string_view key) {
  auto root = machine::Root();
  // Without a machine there is nowhere to read a fault from, so the loader goes on as if none were
  // set.
  if (!root) return std::nullopt;
  auto f = sim::vss::Fault(*root, key);
  if (!f) return std::nullopt;
  return static_cast<std::uint32_t>(*f);
}

}  // namespace

// Defined with the backup components object.
HRESULT CreateVssBackupComponentsInternal(IVssBackupComponents** components);

errors::Result<HMODULE> LoadLibrary(std::string_view name) {
  std::uint32_t code = kErrorModNotFound;
  // Case is ignored, so "VSSAPI.DLL" loads too. The fault is looked up for this library alone;
  // another name fails with 126 whatever is injected.
  if (wintext::EqualFold(name, kVssApi.name)) {
    auto fault = LoaderFault("LoadLibrary");
    if (!fault) return &kVssApi;
    code = *fault;
  }
  return errors::Fail(errors::Error::WithCode(code, fmt::format("Failed to load {}: {}", name, LoaderMessage(code))));
}

errors::Result<FARPROC> GetProcAddress(HMODULE module, std::string_view name) {
  auto missing = [&](std::uint32_t code) {
    return errors::Fail(errors::Error::WithCode(
        code, fmt::format("Failed to find {} procedure in {}: {}", name, module ? module->name : "(null)",
                          LoaderMessage(code))));
  };
  if (module != &kVssApi) return missing(kErrorInvalidHandle);
  // The key contains the export's name, so a fault on "GetProcAddress.VssFreeSnapshotProperties"
  // leaves "VssFreeSnapshotPropertiesInternal" resolvable.
  if (auto fault = LoaderFault(fmt::format("GetProcAddress.{}", name))) return missing(*fault);
  if (name == "CreateVssBackupComponentsInternal") {
    // The signature is lost in this cast; the caller must cast back to the function's own type
    // before calling.
    return reinterpret_cast<FARPROC>(&CreateVssBackupComponentsInternal);
  }
  if (name == "VssFreeSnapshotPropertiesInternal" || name == "VssFreeSnapshotProperties") {
    return reinterpret_cast<FARPROC>(&FreeSnapshotProperties);
  }
  return missing(kErrorProcNotFound);
}

}  // namespace platform::vss
