// Processes of the simulated machine as its operator sees them, for tools
// and tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/process.h"

namespace platform::process {

// Starts a process on the machine at `root` as `who` without the caller's
// permission checks (the machine's operator starts it); otherwise as
// CreateProcess. The run-as fields of `options` are ignored.
[[nodiscard]] Result<ProcessInformation> StartProcessAs(const std::filesystem::path& root,
                                                        const ProcessIdentity& who,
                                                        std::string_view application,
                                                        std::string_view command_line,
                                                        const StartOptions& options = {});

// Terminates (exit code 1) every process on the machine at `root` for which
// `select` answers true (all when empty), except the calling process; waits
// up to `timeout` for them to end. Returns how many were terminated.
struct MachineProcess {
  std::uint32_t pid = 0;
  ProcessIdentity identity;
};
[[nodiscard]] Result<std::size_t> TerminateMachineProcesses(
    const std::filesystem::path& root,
    const std::function<bool(const MachineProcess&)>& select = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform::process
