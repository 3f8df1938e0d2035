// Processes of the simulated machine as its operator sees them, for tools
// and tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Starts the host program `program` (an absolute host path outside the
// machine: an interpreter, an outside client) with the arguments `args` on
// the machine at `root` as `who`, without the caller's permission checks, so
// that an operator can try it as an account of the machine. It gets what
// StartProcessAs gives an image (ZARVO_MACHINE, the identity variables, the
// account's Windows environment), with HOME the host folder of the account's
// profile and the host's per-user folder variables (XDG_*_HOME) emptied; it
// starts in the caller's working folder unless `options` names a folder of
// the machine. The launch journal records its host path in "exe" with
// "host_program": true; it has no Windows image path. Failures: the program
// missing ERROR_FILE_NOT_FOUND, a folder or a file the host may not run
// ERROR_ACCESS_DENIED, neither an ELF program nor a "#!" script
// ERROR_BAD_EXE_FORMAT, an unknown account ERROR_NONE_MAPPED.
[[nodiscard]] Result<ProcessInformation> StartHostProgramAs(const std::filesystem::path& root,
                                                            const ProcessIdentity& who,
                                                            const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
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
