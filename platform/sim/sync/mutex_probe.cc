// A process that holds a named mutex, for the tests of named mutexes.
//
//   mutex_probe NAME EVENTS [--sddl TEXT] [--wait-ms N] [--until FILE]
//               [--boundary BOUNDARY --alias ALIAS]
//
// With a boundary, first creates the private namespace of the boundary
// BOUNDARY and the Administrators SID under ALIAS, or opens it when it
// exists. Then creates or opens NAME (with the descriptor of TEXT when given),
// waits for it up to N ms (default: no limit), keeps it until the host file
// FILE exists and releases it. Each step appends a JSON line to the host file
// EVENTS: {"namespace": 0 | code}, {"create": 0 | code, "existed": bool},
// {"wait": result} or {"wait_failed": code}, {"release": 0 | code}.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/security.h"
#include "platform/sync.h"
#include "platform/win32_error.h"

namespace {

namespace sync = platform::sync;

std::uint32_t CodeOf(const errors::Error& error) { return error.Code().value_or(0xFFFF); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string name = argv[1];
  const std::filesystem::path events = argv[2];
  std::optional<std::string> sddl, until, boundary, alias;
  std::uint32_t wait_ms = sync::kInfinite;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--sddl") sddl = argv[i + 1];
    if (option == "--wait-ms") wait_ms = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (option == "--until") until = argv[i + 1];
    if (option == "--boundary") boundary = argv[i + 1];
    if (option == "--alias") alias = argv[i + 1];
  }
  auto log = [&](const nlohmann::json& line) { std::ofstream(events, std::ios::app) << line.dump() << "\n"; };

  sync::PrivateNamespace space;
  if (boundary && alias) {
    const sync::BoundaryDescriptor descriptor{*boundary, {platform::security::kSidAdministrators}};
    auto made = sync::CreatePrivateNamespace(nullptr, descriptor, *alias);
    if (!made && made.error().Code() == platform::kErrorAlreadyExists) {
      made = sync::OpenPrivateNamespace(descriptor, *alias);
    }
    if (!made) {
      log({{"namespace", CodeOf(made.error())}});
      return 1;
    }
    log({{"namespace", 0}});
    space = std::move(*made);
  }
  std::optional<platform::security::SecurityDescriptor> security;
  if (sddl) {
    auto converted = platform::security::ConvertStringSecurityDescriptor(*sddl);
    if (!converted) {
      log({{"create", CodeOf(converted.error())}});
      return 1;
    }
    security = *converted;
  }
  auto mutex = sync::CreateMutex(security ? &*security : nullptr, name);
  if (!mutex) {
    log({{"create", CodeOf(mutex.error())}});
    return 1;
  }
  log({{"create", 0}, {"existed", mutex->AlreadyExisted()}});
  auto waited = sync::WaitForSingleObject(*mutex, wait_ms);
  if (!waited) {
    log({{"wait_failed", CodeOf(waited.error())}});
    return 1;
  }
  log({{"wait", *waited}});
  while (until && !std::filesystem::exists(*until)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto released = sync::ReleaseMutex(*mutex);
  log({{"release", released ? 0 : CodeOf(released.error())}});
  return 0;
}
