// The process listing with executable paths.
#include <string>

#include "pkg/logger/logger.h"
#include "pkg/proc/proc_internal.h"

namespace proc {

namespace pp = platform::process;

namespace internal {

// Works from one process snapshot: each pid in it is opened and asked for its image path, the
// snapshot's own name standing in when that yields nothing, and the text becomes an LPath. Trouble
// with a single process costs at most its own entry.
errors::Result<std::string> queryFullProcessImageName(const pp::Process& process) {
  auto path = pp::QueryFullProcessImageName(process);
  if (path) return path;
  // An error without a code and one with code 0 both go on to the fixed message, as neither names
  // a system cause.
  if (path.error().Code().value_or(0) != 0) return errors::Fail(path.error());
  return errors::Failf("QueryFullProcessImageNameW failed");
}

errors::Result<std::string> GetProcessExePath(std::uint32_t pid, const pp::ProcessEntry& entry) {
  // A refused open, a failed query and an empty path all fall through to the snapshot's name,
  // their errors dropped.
  if (auto process = pp::OpenProcess(pp::kProcessQueryLimitedInformation | pp::kProcessVmRead, pid)) {
    if (auto path = queryFullProcessImageName(*process); path && !path->empty()) return path;
  }
  // The snapshot's name: at most 260 UTF-16 units up to the first NUL, a bare
  // file name.
  std::string name = entry.exe_file.substr(0, entry.exe_file.find('\0'));
  if (!name.empty()) return name;
  return errors::Failf("no exe name available for pid {}", pid);
}

}  // namespace internal

errors::Result<std::vector<EnumProcess>> EnumerateAllProcesses() {
  ZARVO_ASSIGN_OR_RETURN(auto snapshot, pp::SnapshotProcesses());
  std::vector<EnumProcess> listing;
  for (const auto& entry : snapshot) {
    auto text = internal::GetProcessExePath(entry.pid, entry);
    if (!text || text->empty()) continue;
    auto path = localpath::NewFromPublicString(*text);
    if (!path) {
      logger::Printf("EnumerateAllProcesses: failed to parse exe path '{}' for pid {}: {}", *text, entry.pid,
                     path.error());
      continue;
    }
    listing.push_back(EnumProcess{static_cast<int>(entry.pid), *path});
  }
  return listing;
}

}  // namespace proc
