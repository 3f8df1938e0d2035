// Helpers shared by the wrappers' sources.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"
#include "platform/vss.h"

namespace vss::internal {

// S_OK: success; any other HRESULT (S_FALSE included): the error carrying it.
[[nodiscard]] inline errors::Status CheckHr(platform::HRESULT hr) {
  if (hr == platform::kS_OK) return {};
  return errors::Fail(platform::vss::HResultError(hr));
}

// The export of that name in vssapi.dll, loading the library when needed.
// Failure: the loader's error (naming the library or the export).
[[nodiscard]] errors::Result<platform::vss::FARPROC> FindExport(std::string_view name);

}  // namespace vss::internal
