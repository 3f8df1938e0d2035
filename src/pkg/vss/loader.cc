// The process-wide load of vssapi.dll.
#include <atomic>
#include <mutex>

#include "pkg/vss/internal.h"
#include "pkg/vss/vss.h"

namespace vss {

namespace {

std::mutex load_mutex;
std::atomic<platform::vss::HMODULE> vssapi{nullptr};

}  // namespace

errors::Status LoadVssApi() {
  if (vssapi.load() != nullptr) return {};  // every call after the first load: no lock
  std::lock_guard lock(load_mutex);
  if (vssapi.load() != nullptr) return {};
  ZARVO_ASSIGN_OR_RETURN(auto module, platform::vss::LoadLibrary("vssapi.dll"));
  vssapi.store(module);
  return {};
}

bool VssApiLoaded() { return vssapi.load() != nullptr; }

namespace internal {

errors::Result<platform::vss::FARPROC> FindExport(std::string_view name) {
  ZARVO_RETURN_IF_ERROR(LoadVssApi());
  return platform::vss::GetProcAddress(vssapi.load(), name);
}

}  // namespace internal

}  // namespace vss
