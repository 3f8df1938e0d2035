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
  auto module = platform::vss::LoadLibrary("vssapi.dll");
  if (!module) return errors::Fail(module.error());
  vssapi.store(*module);
  return {};
}

bool VssApiLoaded() { return vssapi.load() != nullptr; }

namespace internal {

errors::Result<platform::vss::FARPROC> FindExport(std::string_view name) {
  if (auto loaded = LoadVssApi(); !loaded) return errors::Fail(loaded.error());
  return platform::vss::GetProcAddress(vssapi.load(), name);
}

}  // namespace internal

}  // namespace vss
