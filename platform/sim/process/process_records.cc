// The layer's records of the processes it starts: one state file per process
// (image, account, exit code), the launch journal, and the watchers that reap
// this process's children and note how they ended.
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "process/process_internal.h"

namespace platform::process::internal {
namespace {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Keeps what is known of started processes in two places: a JSON file per pid below the machine's
// root, and an in-memory table of this process's own children. A launch creates the record through
// UpdateRecord, then calls WatchChild, whose thread reaps the child, puts its exit code in the
// record and only then marks the table entry ended. ChildExitCode waits for that mark. The host
// reuses pids, so both places match a pid together with its start ticks. The launch journal stands
// apart and is only appended to here.
std::filesystem::path RecordsDir(const std::filesystem::path& root) { return root / "state" / "processes"; }

std::filesystem::path RecordPath(const std::filesystem::path& root, std::uint32_t pid) {
  return RecordsDir(root) / (std::to_string(pid) + ".json");
}

std::optional<ProcessRecord> ParseRecord(const std::string& text) {
  // With exceptions off, malformed text comes back as a discarded value, which ends as nullopt
  // just like a missing file does in ReadRecord.
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  ProcessRecord record;
  record.pid = j.value("pid", 0U);
  record.start_ticks = j.value("start_ticks", std::uint64_t{0});
  record.image = j.value("image", "");
  record.identity.sid = j.value("sid", "");
  record.identity.elevated = j.value("elevated", false);
  record.identity.session = j.value("session", 0U);
  // The two codes are set only when their key is present, so "not known" stays distinct from an
  // exit code of 0.
  if (j.contains("exit_code")) record.exit_code = j["exit_code"].get<std::uint32_t>();
  if (j.contains("terminate_code")) record.terminate_code = j["terminate_code"].get<std::uint32_t>();
  return record;
}

std::string FormatRecord(const ProcessRecord& record) {
  ordered_json j;
  j["pid"] = record.pid;
  j["start_ticks"] = record.start_ticks;
  j["image"] = record.image;
  j["sid"] = record.identity.sid;
  j["elevated"] = record.identity.elevated;
  j["session"] = record.identity.session;
  if (record.exit_code) j["exit_code"] = *record.exit_code;
  if (record.terminate_code) j["terminate_code"] = *record.terminate_code;
  return j.dump();
}

// How a host wait status reads as a Windows exit code.
std::uint32_t ExitCodeOf(int status, std::optional<std::uint32_t> terminate_code) {
  // The host keeps only the low 8 bits of an exit status: a child that calls exit(259) reads as 3
  // here.
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 1;
  switch (WTERMSIG(status)) {
    // A kill signal carries no code of its own, so the one noted in the record beforehand is used:
    // with terminate_code 5 the result is 5, without one it is 1.
    case SIGKILL: return terminate_code.value_or(1);
    case SIGINT: return 0xC000013A;   // STATUS_CONTROL_C_EXIT
    case SIGSEGV:
    case SIGBUS: return 0xC0000005;   // STATUS_ACCESS_VIOLATION
    case SIGFPE: return 0xC0000094;   // STATUS_INTEGER_DIVIDE_BY_ZERO
    case SIGABRT: return 3;           // abort()
    default: return 1;
  }
}

struct Child {
  std::uint64_t start_ticks = 0;
  bool ended = false;                      // its watcher is done
  std::optional<std::uint32_t> exit_code;  // unknown when its status was lost
};

struct Children {
  std::mutex mutex;
  std::condition_variable ended;
  // Entries are never erased, so an ended child's code can be asked for repeatedly until a new
  // child with the same pid replaces it.
  std::map<std::uint32_t, Child> by_pid;
};

Children& TheChildren() {
  static auto* children = new Children();  // outlives the detached watchers
  return *children;
}

std::string UtcNow() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::system_clock::to_time_t(now);
  // Only the part below a second is kept, as `seconds` holds the rest: 12345 ms gives 12 seconds
  // and 345 here.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

}  // namespace

std::optional<ProcessRecord> ReadRecord(const std::filesystem::path& root, std::uint32_t pid,
                                        std::uint64_t start_ticks) {
  auto text = ReadWholeFile(RecordPath(root, pid));
  if (!text) return std::nullopt;
  auto record = ParseRecord(*text);
  // A file left by an earlier process with the same pid has other start ticks and counts as no
  // record.
  if (!record || record->pid != pid || record->start_ticks != start_ticks) return std::nullopt;
  return record;
}

// Reads, changes and rewrites the record under one lock, so that concurrent updates do not lose
// each other's fields. `change` runs with the lock held, and not at all when the machine is gone.
void UpdateRecord(const std::filesystem::path& root, std::uint32_t pid, std::uint64_t start_ticks,
                  const std::function<void(ProcessRecord&)>& change) {
  std::error_code ec;
  if (!std::filesystem::exists(root / "machine.json", ec)) return;  // the machine is gone
  FileLock lock(RecordsDir(root) / ".lock");
  ProcessRecord record;
  if (auto existing = ReadRecord(root, pid, start_ticks)) {
    record = *existing;
  } else {
    // Starting from an empty record drops the image, account and codes of a former holder of this
    // pid.
    record.pid = pid;
    record.start_ticks = start_ticks;
  }
  change(record);
  // Best effort: a record that cannot be written leaves the exit code unknown.
  (void)WriteFileAtomic(RecordPath(root, pid), FormatRecord(record));
}

void AppendLaunch(const std::filesystem::path& root, const ProcessIdentity& who, std::uint32_t pid,
                  std::string_view image, const std::vector<std::string>& args, bool hidden,
                  bool host_program) {
  ordered_json line;
  line["time"] = UtcNow();
  line["sid"] = who.sid;
  line["elevated"] = who.elevated;
  line["session"] = who.session;
  line["pid"] = pid;
  line["exe"] = std::string(image);
  line["args"] = args;
  line["hidden"] = hidden;
  if (host_program) line["host_program"] = true;
  // The dump escapes line breaks inside arguments, so each launch stays on one line of the
  // journal.
  std::string text = line.dump() + "\n";

  auto path = root / "state" / "launches.jsonl";
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // best effort, as the journal is for tests and people
  ::flock(fd, LOCK_EX);
  std::string_view rest(text);
  // A write may take only part of the text. The lock, held until the descriptor is closed, keeps
  // other launches from landing between the parts.
  while (!rest.empty()) {
    auto n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Must be called in the parent of `pid`, since waitpid reaps only own children. Each call starts a
// thread that blocks until that child ends.
void WatchChild(const std::filesystem::path& root, std::uint32_t pid, std::uint64_t start_ticks) {
  auto& children = TheChildren();
  {
    // The entry goes in before the thread starts, so that the watcher finds it and a ChildExitCode
    // call right after this one waits rather than returning nullopt.
    std::lock_guard lock(children.mutex);
    children.by_pid[pid] = Child{start_ticks, false, std::nullopt};
  }
  std::thread([root, pid, start_ticks] {
    int status = 0;
    bool reaped = true;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
      if (errno != EINTR) {
        reaped = false;  // the host reaped it elsewhere (SIGCHLD ignored): its status is lost
        break;
      }
    }
    auto code_of = [&](std::optional<std::uint32_t> terminate_code) -> std::optional<std::uint32_t> {
      // Without a status the noted terminate code is the best answer left; with neither, the exit
      // code stays unknown.
      if (!reaped) return terminate_code;
      return ExitCodeOf(status, terminate_code);
    };
    // A first answer that ignores the record, for when UpdateRecord returns without running the
    // callback. Otherwise the callback replaces it under the record lock, where terminate_code is
    // current.
    std::optional<std::uint32_t> code = code_of(std::nullopt);
    UpdateRecord(root, pid, start_ticks, [&](ProcessRecord& record) {
      code = code_of(record.terminate_code);
      record.exit_code = code;
    });
    auto& children = TheChildren();
    std::lock_guard lock(children.mutex);
    auto it = children.by_pid.find(pid);
    // Once reaped, the pid is free again, and a newer child may already have taken this slot; its
    // entry must not be marked ended.
    if (it != children.by_pid.end() && it->second.start_ticks == start_ticks) {
      it->second.ended = true;
      it->second.exit_code = code;
    }
    // All children share one condition variable, so every waiter is woken and checks its own pid.
    children.ended.notify_all();
  }).detach();
}

std::optional<std::uint32_t> ChildExitCode(std::uint32_t pid, std::uint64_t start_ticks) {
  auto& children = TheChildren();
  std::unique_lock lock(children.mutex);
  auto known = [&] {
    auto it = children.by_pid.find(pid);
    return it == children.by_pid.end() || it->second.start_ticks != start_ticks || it->second.ended;
  };
  // Spawn calls this after the process has ended, so the wait covers just the watcher's last
  // steps. When the five seconds run out the code is still unset and nullopt is returned.
  children.ended.wait_for(lock, std::chrono::seconds(5), known);
  // Looked up afresh, because the wait releases the mutex and the entry may have been replaced
  // meanwhile.
  auto it = children.by_pid.find(pid);
  if (it == children.by_pid.end() || it->second.start_ticks != start_ticks) return std::nullopt;
  return it->second.exit_code;
}

}  // namespace platform::process::internal
