// What the host's /proc tells of its processes, and which of them run on the
// simulated machine as whom.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "base/wintext/wintext.h"
#include "platform/identity.h"
#include "process/process_internal.h"
#include "simcontrol/identity.h"

namespace platform::process::internal {
namespace {

std::filesystem::path ProcPath(std::uint32_t pid, const char* entry) {
  return std::filesystem::path("/proc") / std::to_string(pid) / entry;
}

// Fields of /proc/<pid>/stat after the command name: [0] state, [1] ppid, ...,
// [19] start time.
std::optional<std::vector<std::string>> StatFields(std::uint32_t pid) {
  auto text = ReadWholeFile(ProcPath(pid, "stat"));
  if (!text) return std::nullopt;
  // The command name stands in parentheses and may itself hold blanks and parentheses, so the last
  // one ends it: from "42 (a) b) S 1" the fields start at "S".
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(std::move(field));
  // Callers index up to [19] without checking, so shorter lists are refused here.
  if (fields.size() < 20) return std::nullopt;
  return fields;
}

// The whole text must be a number that fits T: empty text, "12a", a sign on an unsigned type and
// an overflow all give nullopt. ListPids uses this to tell process folders from the other names in
// /proc.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool Truthy(std::string_view text) {
  return text == "1" || wintext::EqualFold(text, "true") || wintext::EqualFold(text, "yes");
}

}  // namespace

// Leaves the environment unread, which is enough for the second look in OpenOnMachine.
std::optional<std::uint64_t> ReadStartTicks(std::uint32_t pid) {
  auto fields = StatFields(pid);
  if (!fields) return std::nullopt;
  return ParseNumber<std::uint64_t>((*fields)[19]);
}

std::optional<HostProcess> ReadHostProcess(std::uint32_t pid) {
  auto fields = StatFields(pid);
  if (!fields) return std::nullopt;
  HostProcess process;
  process.pid = pid;
  process.state = (*fields)[0].empty() ? '?' : (*fields)[0][0];
  process.parent_pid = ParseNumber<std::uint32_t>((*fields)[1]).value_or(0);
  process.start_ticks = ParseNumber<std::uint64_t>((*fields)[19]).value_or(0);
  auto environ = ReadWholeFile(ProcPath(pid, "environ"));
  // The process is still returned, but without a machine value, so OnMachine will not count it.
  if (!environ) return process;
  std::string_view rest(*environ);
  while (!rest.empty()) {
    // Entries end with a NUL. If the last one lacks it, substr takes all that is left and `rest`
    // becomes empty, which ends the loop.
    auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Only the first equals sign separates, so a value may contain more of them. When a name
    // occurs twice, the later entry wins.
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = entry.substr(0, eq);
    std::string value(entry.substr(eq + 1));
    if (name == machine::kMachineEnv) {
      process.machine = value;
    } else if (name == kIdentitySidEnv) {
      process.sid = value;
    } else if (name == kIdentityElevatedEnv) {
      process.elevated = value;
    } else if (name == kIdentitySessionEnv) {
      process.session = value;
    }
  }
  return process;
}

std::vector<std::uint32_t> ListPids() {
  std::vector<std::uint32_t> pids;
  std::error_code ec;
  // With the error code given, a /proc that cannot be opened yields an empty list and no
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    if (auto pid = ParseNumber<std::uint32_t>(entry.path().filename().native())) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::filesystem::path> HostExe(std::uint32_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(ProcPath(pid, "exe"), ec);
  if (ec) return std::nullopt;
  std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix to the link when the image file has been removed while running; without
  // the cut the path would not map back to its Windows name.
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

std::filesystem::path CanonicalRoot(const std::filesystem::path& root) {
  std::error_code ec;
  // Resolves links in the part that exists and accepts a missing tail, so different spellings of
  // one root compare equal even before all of it is created.
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
  return ec ? root.lexically_normal() : canonical;
}

bool OnMachine(const HostProcess& process, const std::filesystem::path& canonical_root) {
  return process.machine && !process.machine->empty() && CanonicalRoot(*process.machine) == canonical_root;
}

// Elevation and session variables count only together with a SID; without one they are ignored and
// the console user is taken. With nobody at the console the identity stays at its defaults.
ProcessIdentity IdentityOf(const HostProcess& process, const machine::MachineInfo& info) {
  ProcessIdentity identity;
  if (process.sid && !process.sid->empty()) {
    identity.sid = *process.sid;
    identity.elevated = process.elevated && Truthy(*process.elevated);
    if (process.session) identity.session = ParseNumber<std::uint32_t>(*process.session).value_or(0);
  } else if (const auto* console = info.ConsoleSession()) {
    identity.sid = console->sid;
    identity.session = console->id;
  }
  // Applied last, so SYSTEM is elevated whatever its variables say. CallerIdentity keeps the same
  // rule, and GrantedRights can compare the two sides alike.
  if (identity.sid == machine::kSystemSid) identity.elevated = true;
  return identity;
}

errors::Result<ProcessIdentity> CallerIdentity() {
  ZARVO_ASSIGN_OR_RETURN(auto identity, CurrentIdentity());
  return ProcessIdentity{identity.sid, identity.elevated || identity.IsSystem(), identity.session};
}

// The descriptor stays bound to this one process: a signal or poll through it cannot reach a later
// process that was given the same id.
int PidfdOpen(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

bool PidfdKill(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0; }

// A starting count of 1 makes the descriptor readable at once, and it stays so as long as nobody
// reads it. Exited and WaitForSingleObject therefore see an ended process.
int EndedPidfd() { return ::eventfd(1, EFD_CLOEXEC); }

// The zero timeout makes this a look without waiting. poll ignores a descriptor of -1, so an
// invalid handle would read as still running; callers check validity first through NeedRights.
bool Exited(int pidfd) {
  pollfd fd{pidfd, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

}  // namespace platform::process::internal
