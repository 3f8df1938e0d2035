// The simulated Task Scheduler's store: task paths, the task files and their
// JSON form.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/wintext/wintext.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "taskscheduler/taskscheduler_internal.h"

namespace platform::taskscheduler::internal {
namespace {

using nlohmann::ordered_json;
using wintext::EqualFold;

// HresultOf gives this code to an error that carries none of its own.
constexpr std::uint32_t kEFail = 0x80004005;

// These strings are the "type" values in the task files, and TriggerTypeOf finds a type by
// comparing against them. Changing one makes files already stored with the old text fail to load.
// The return after the switch covers a value outside the enumeration.
std::string TriggerTypeName(TriggerType type) {
  switch (type) {
    case TriggerType::Time: return "time";
    case TriggerType::Daily: return "daily";
    case TriggerType::Boot: return "boot";
    case TriggerType::Logon: return "logon";
  }
  return "time";
}

Result<TriggerType> TriggerTypeOf(std::string_view name) {
  // A new trigger type must be added to this list as well as to TriggerTypeName. Left out here, it
  // would be written by ToJson and then refused by FromJson.
  for (auto type : {TriggerType::Time, TriggerType::Daily, TriggerType::Boot, TriggerType::Logon}) {
    if (TriggerTypeName(type) == name) return type;
  }
  return errors::Failf("unknown trigger type \"{}\"", name);
}

// Checks a single component of a task path, not a whole path. The backslash is not in the refused
// set because SplitPath cuts at it before asking. "." and ".." are refused because names stand for
// entries of a host directory, where those two mean the folder itself and its parent.
bool ValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Without the cast, a byte of 0x80 or above, as in UTF-8 text, would be negative where char is
    // signed and would count as a control character.
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("/:*?\"<>|").find(c) != std::string_view::npos;
  });
}

// Texts of the codes that the Win32 message table of the layer lacks.
std::string HresultText(std::uint32_t code) {
  switch (code) {
    case kHresultNotLoggedOn:
      return "The operation being requested was not performed because the user has not logged on to the network. "
             "The specified service does not exist.";
    case kHresultWrongThread: return "The application called an interface that was marshalled for a different thread.";
    case kHresultTaskDisabled: return "The task is disabled.";
    case kHresultStartOnDemand: return "The task is not allowed to be started on demand.";
    default: break;
  }
  // An HRESULT of the form 0x8007xxxx wraps a Win32 code in its low 16 bits: 0x80070005 looks up
  // the message of code 5.
  if ((code & 0xFFFF0000U) == 0x80070000U) return SystemMessage(code & 0xFFFFU);
  return fmt::format("HRESULT 0x{:08X}", code);
}

}  // namespace

// The context goes in front of the text and leaves the code as it is, so callers can still compare
// codes whatever the message says.
errors::Error Hresult(std::uint32_t code, std::string_view context) {
  std::string text = HresultText(code);
  if (!context.empty()) text = fmt::format("{}: {}", context, text);
  return errors::Error::WithCode(code, text);
}

// Brings an error's code into HRESULT form. A code with the top bit set is taken as an HRESULT
// already and passes through unchanged; a plain Win32 code is wrapped, so 5 becomes 0x80070005.
std::uint32_t HresultOf(const errors::Error& error) {
  auto code = error.Code();
  if (!code) return kEFail;
  if ((*code & 0x80000000U) != 0) return *code;
  return 0x80070000U | (*code & 0xFFFFU);
}

bool IsStoreName(std::string_view name) { return ValidName(name); }

// The tree below this directory mirrors the task tree: a directory is a folder and a file is a
// task.
std::filesystem::path StoreRoot(const std::filesystem::path& root) { return root / "state" / "tasks"; }
// The lock lies beside the store directory, not in it, so that Find and AllTasks do not take it
// for a task.
std::filesystem::path StoreLock(const std::filesystem::path& root) { return root / "state" / "tasks.lock"; }

// Turns "\A\B" into {"A", "B"}. The leading backslash is optional, and a path with nothing after
// it gives an empty list, which stands for the root folder. Case is kept as given; Find later puts
// in the stored spelling.
Result<std::vector<std::string>> SplitPath(std::string_view path) {
  if (path.starts_with('\\')) path.remove_prefix(1);
  std::vector<std::string> names;
  if (path.empty()) return names;
  std::size_t start = 0;
  while (true) {
    auto end = path.find('\\', start);
    auto name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty piece fails here too, so a doubled backslash or one at the end, as in "\A\", makes
    // the whole path invalid.
    if (!ValidName(name)) return errors::Fail(Hresult(kHresultInvalidName, fmt::format("task path \"{}\"", path)));
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

// Walks down from the store root one name at a time, comparing without regard to case, and
// overwrites each matched entry of `names` with its spelling on disk. On a miss, the names before
// it are already rewritten and the rest keep the caller's spelling. The result may be a folder or
// a task file, so a caller that needs one of them must check which it got.
std::optional<std::filesystem::path> Find(const std::filesystem::path& root, std::vector<std::string>& names) {
  auto host = StoreRoot(root);
  std::error_code ec;
  // The root folder counts as found even before its directory has been created; a path below it
  // does not.
  if (!std::filesystem::is_directory(host, ec)) return names.empty() ? std::optional(host) : std::nullopt;
  for (auto& name : names) {
    // Reached with a file when a path goes on past a task, as "\Task\X" does; a task has no
    // children, so that is a miss.
    if (!std::filesystem::is_directory(host, ec)) return std::nullopt;
    std::optional<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(host, ec)) {
      auto stored = entry.path().filename().string();
      if (EqualFold(stored, name)) {
        found = entry.path();
        name = stored;
        break;
      }
    }
    if (!found) return std::nullopt;
    host = *found;
  }
  return host;
}

// The reverse of SplitPath: {"A", "B"} becomes "\A\B", and the empty list becomes a single
// backslash.
std::string JoinPath(const std::vector<std::string>& names) {
  if (names.empty()) return "\\";
  std::string out;
  for (const auto& name : names) out += "\\" + name;
  return out;
}

// The keys here must match those FromJson reads. A field added on one side alone is dropped
// without an error, because FromJson falls back to a default for a missing key. The ordered JSON
// type keeps the keys in the order written here. Strings must be valid UTF-8, or dump throws.
std::string ToJson(const TaskDefinition& d) {
  ordered_json j;
  j["registration_info"] = {{"author", d.registration_info.author},
                            {"description", d.registration_info.description},
                            {"source", d.registration_info.source},
                            {"date", d.registration_info.date}};
  j["principal"] = {{"user_id", d.principal.user_id},
                    {"group_id", d.principal.group_id},
                    {"logon_type", d.principal.logon_type},
                    {"run_level", d.principal.run_level}};
  // Creates the key even when there are no triggers; FromJson demands it with at() and would
  // reject the file otherwise.
  j["triggers"] = ordered_json::array();
  for (const auto& t : d.triggers) {
    j["triggers"].push_back({{"type", TriggerTypeName(t.type)},
                             {"enabled", t.enabled},
                             {"start_boundary", t.start_boundary},
                             {"end_boundary", t.end_boundary},
                             {"execution_time_limit", t.execution_time_limit},
                             {"repetition_interval", t.repetition_interval},
                             {"repetition_duration", t.repetition_duration},
                             {"delay", t.delay},
                             {"user_id", t.user_id},
                             {"days_interval", t.days_interval},
                             {"random_delay", t.random_delay}});
  }
  const auto& s = d.settings;
  j["settings"] = {{"enabled", s.enabled},
                   {"hidden", s.hidden},
                   {"allow_demand_start", s.allow_demand_start},
                   {"allow_hard_terminate", s.allow_hard_terminate},
                   {"disallow_start_if_on_batteries", s.disallow_start_if_on_batteries},
                   {"stop_if_going_on_batteries", s.stop_if_going_on_batteries},
                   {"wake_to_run", s.wake_to_run},
                   {"run_only_if_idle", s.run_only_if_idle},
                   {"run_only_if_network_available", s.run_only_if_network_available},
                   {"start_when_available", s.start_when_available},
                   {"compatibility", s.compatibility},
                   {"priority", s.priority},
                   {"multiple_instances", s.multiple_instances},
                   {"restart_count", s.restart_count},
                   {"restart_interval", s.restart_interval},
                   {"execution_time_limit", s.execution_time_limit},
                   {"idle",
                    {{"idle_duration", s.idle.idle_duration},
                     {"wait_timeout", s.idle.wait_timeout},
                     {"stop_on_idle_end", s.idle.stop_on_idle_end},
                     {"restart_on_idle", s.idle.restart_on_idle}}}};
  // A definition without an action gets no "action" key, and FromJson then leaves the optional
  // unset.
  if (d.action) {
    j["action"] = {{"path", d.action->path},
                   {"arguments", d.action->arguments},
                   {"working_directory", d.action->working_directory}};
  }
  return j.dump(2) + "\n";
}

Result<TaskDefinition> FromJson(std::string_view text) {
  // The last argument turns parse exceptions off; bad syntax comes back as a discarded value,
  // checked on the next line.
  auto j = ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return errors::Failf("malformed task file");
  TaskDefinition d;
  // at() throws when a required section is missing, and value() throws when a key holds the wrong
  // type. Both end in the catch below as a malformed file. The sections "registration_info",
  // "principal", "triggers" and "settings" are required, while "idle" and "action" may be absent.
  try {
    const auto& r = j.at("registration_info");
    d.registration_info = {r.value("author", ""), r.value("description", ""), r.value("source", ""),
                           r.value("date", "")};
    const auto& p = j.at("principal");
    d.principal = {p.value("user_id", ""), p.value("group_id", ""), p.value("logon_type", kLogonInteractiveToken),
                   p.value("run_level", kRunLevelLua)};
    for (const auto& t : j.at("triggers")) {
      // One unknown trigger type fails the whole file; the trigger is not skipped.
      ZARVO_ASSIGN_OR_RETURN(auto type, TriggerTypeOf(t.value("type", "")));
      d.triggers.push_back(Trigger{type, t.value("enabled", true), t.value("start_boundary", ""),
                                   t.value("end_boundary", ""), t.value("execution_time_limit", ""),
                                   t.value("repetition_interval", ""), t.value("repetition_duration", ""),
                                   t.value("delay", ""), t.value("user_id", ""), t.value("days_interval", 0),
                                   t.value("random_delay", "")});
    }
    const auto& s = j.at("settings");
    Settings& o = d.settings;
    // Passing the current member as the default keeps the value that Settings itself starts with
    // when the key is missing.
    o.enabled = s.value("enabled", o.enabled);
    o.hidden = s.value("hidden", o.hidden);
    o.allow_demand_start = s.value("allow_demand_start", o.allow_demand_start);
    o.allow_hard_terminate = s.value("allow_hard_terminate", o.allow_hard_terminate);
    o.disallow_start_if_on_batteries = s.value("disallow_start_if_on_batteries", o.disallow_start_if_on_batteries);
    o.stop_if_going_on_batteries = s.value("stop_if_going_on_batteries", o.stop_if_going_on_batteries);
    o.wake_to_run = s.value("wake_to_run", o.wake_to_run);
    o.run_only_if_idle = s.value("run_only_if_idle", o.run_only_if_idle);
    o.run_only_if_network_available = s.value("run_only_if_network_available", o.run_only_if_network_available);
    o.start_when_available = s.value("start_when_available", o.start_when_available);
    o.compatibility = s.value("compatibility", o.compatibility);
    o.priority = s.value("priority", o.priority);
    o.multiple_instances = s.value("multiple_instances", o.multiple_instances);
    o.restart_count = s.value("restart_count", o.restart_count);
    o.restart_interval = s.value("restart_interval", o.restart_interval);
    o.execution_time_limit = s.value("execution_time_limit", o.execution_time_limit);
    // Without this section the defaults of Settings stay. With it, a missing key takes the default
    // written here instead.
    if (s.contains("idle")) {
      const auto& i = s.at("idle");
      o.idle = {i.value("idle_duration", ""), i.value("wait_timeout", ""), i.value("stop_on_idle_end", true),
                i.value("restart_on_idle", false)};
    }
    if (j.contains("action")) {
      const auto& a = j.at("action");
      d.action = ExecAction{a.value("path", ""), a.value("arguments", ""), a.value("working_directory", "")};
    }
  } catch (const nlohmann::json::exception& e) {
    return errors::Failf("malformed task file: {}", e.what());
  }
  return d;
}

// `names` must already have the stored spelling, as Find and AllTasks leave it, because it becomes
// the task's name and path. A file that cannot be read is reported as not found, whatever the
// reason; a malformed one gets an error headed by the task path.
Result<RegisteredTask> ReadTask(const std::filesystem::path& host, const std::vector<std::string>& names) {
  auto text = process::internal::ReadWholeFile(host);
  if (!text) return errors::Fail(Hresult(kHresultFileNotFound));
  auto definition = FromJson(*text);
  if (!definition) return errors::Fail(definition.error().Wrap(JoinPath(names)));
  return RegisteredTask{names.empty() ? "" : names.back(), JoinPath(names), std::move(*definition)};
}

// Walks the tree with a stack of folders instead of recursion, carrying the names that lead to
// each folder. A folder's own tasks are added before those of its subfolders, which wait on the
// stack. A store directory that does not exist gives an empty list.
Result<std::vector<RegisteredTask>> AllTasks(const std::filesystem::path& root) {
  std::vector<RegisteredTask> tasks;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> pending = {{StoreRoot(root), {}}};
  while (!pending.empty()) {
    // The pair is moved into locals before pop_back destroys it; references to the element would
    // dangle.
    auto [folder, names] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      // Entries whose names could not be part of a task path are passed over.
      if (IsStoreName(entry.path().filename().string())) entries.push_back(entry.path());
    }
    std::sort(entries.begin(), entries.end(), std::greater<>());  // popped back in ascending order
    for (const auto& entry : entries) {
      auto child = names;
      child.push_back(entry.filename().string());
      if (std::filesystem::is_directory(entry, ec)) {
        pending.emplace_back(entry, std::move(child));
        continue;
      }
      // A single task file that cannot be read or parsed ends the walk with its error, and the
      // tasks gathered so far are dropped.
      ZARVO_ASSIGN_OR_RETURN(auto task, ReadTask(entry, child));
      tasks.push_back(std::move(task));
    }
  }
  return tasks;
}

// Looks the id up through FindAccount first, then as "DOMAIN\name" or a bare name, ignoring case.
// A bare name matches the first account so called, whatever its domain. The loop returns a pointer
// into `info.accounts`, so `info` must outlive its use; null means no match.
const machine::Account* ResolveAccount(const machine::MachineInfo& info, std::string_view id) {
  if (const auto* account = info.FindAccount(id)) return account;
  auto slash = id.rfind('\\');
  auto domain = slash == std::string_view::npos ? std::string_view{} : id.substr(0, slash);
  auto name = slash == std::string_view::npos ? id : id.substr(slash + 1);
  for (const auto& account : info.accounts) {
    if (EqualFold(account.name, name) && (domain.empty() || EqualFold(account.domain, domain))) return &account;
  }
  return nullptr;
}

}  // namespace platform::taskscheduler::internal
