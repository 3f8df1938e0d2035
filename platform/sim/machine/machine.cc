// The machine root and machine.json.
#include "simcontrol/machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/wintext/wintext.h"

namespace platform::machine {

using errors::Fail;
using errors::Failf;
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

constexpr const char* kMachineFile = "machine.json";

// The error_code overload makes a missing or unreadable folder count as holding no machine instead
// of throwing.
bool HoldsMachine(const stdfs::path& dir) {
  std::error_code ec;
  return stdfs::is_regular_file(dir / kMachineFile, ec);
}

// Walks up from the folder of the running executable and takes the nearest one that holds
// machine.json. A program at <root>/drives/C/x/app finds <root> on the fourth folder tried.
Result<stdfs::path> RootFromExecutable() {
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return Failf("no simulated machine: set {} or run from inside a machine root", kMachineEnv);
  for (stdfs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (HoldsMachine(dir)) return dir;
    // The parent of "/" is "/" again, so without this break the loop would never end.
    if (dir == dir.root_path()) break;
  }
  return Failf("no simulated machine: set {} or run from inside a machine root", kMachineEnv);
}

json AccountToJson(const Account& a) {
  return json{{"sid", a.sid}, {"name", a.name}, {"domain", a.domain}, {"profile", a.profile},
              {"admin", a.admin}};
}

json SessionToJson(const Session& s) {
  return json{{"id", s.id}, {"sid", s.sid}, {"console", s.console}};
}

// A missing key keeps the default that MachineInfo starts with. A key of the wrong type makes the
// JSON library throw, so callers must catch json::exception, as Load does.
Result<MachineInfo> FromJson(const json& j) {
  MachineInfo info;
  info.computer_name = j.value("computer_name", std::string());
  if (auto os = j.find("os"); os != j.end()) {
    info.os_major = os->value("major", info.os_major);
    info.os_minor = os->value("minor", info.os_minor);
    info.os_build = os->value("build", info.os_build);
  }
  info.program_data = j.value("program_data", info.program_data);
  info.consent = j.value("consent", info.consent);
  for (const auto& a : j.value("accounts", json::array())) {
    Account account{a.value("sid", std::string()), a.value("name", std::string()),
                    a.value("domain", std::string()), a.value("profile", std::string()),
                    a.value("admin", false)};
    // Later lookups go by SID or name, so an account without either fails the whole file rather
    // than being dropped.
    if (account.sid.empty() || account.name.empty()) return Failf("an account lacks its sid or name");
    info.accounts.push_back(std::move(account));
  }
  for (const auto& s : j.value("sessions", json::array())) {
    info.sessions.push_back(
        Session{s.value("id", std::uint32_t{0}), s.value("sid", std::string()), s.value("console", false)});
  }
  if (info.consent != "allow" && info.consent != "deny") {
    return Failf("consent is \"{}\", not allow or deny", info.consent);
  }
  return info;
}

}  // namespace

// Compares SIDs exactly, while FindAccountByName ignores case. Both return a pointer into the
// accounts vector, which adding an account may invalidate, or null when nothing matches.
const Account* MachineInfo::FindAccount(std::string_view sid) const {
  for (const auto& a : accounts) {
    if (a.sid == sid) return &a;
  }
  return nullptr;
}

const Account* MachineInfo::FindAccountByName(std::string_view name) const {
  for (const auto& a : accounts) {
    if (wintext::EqualFold(a.name, name)) return &a;
  }
  return nullptr;
}

const Session* MachineInfo::ConsoleSession() const {
  for (const auto& s : sessions) {
    if (s.console) return &s;
  }
  return nullptr;
}

// A non-empty environment variable decides alone: if it names no machine, the call fails and does
// not fall back to the executable's folder.
Result<stdfs::path> Root() {
  const char* env = std::getenv(kMachineEnv);
  if (env != nullptr && *env != '\0') {
    // Asked on every file operation: remember the last answer per value.
    static std::mutex mu;
    // An empty last_env means nothing is remembered yet; it can't match by accident because env is
    // not empty here.
    static std::string last_env;
    static stdfs::path last_root;
    std::lock_guard lock(mu);
    if (last_env == env) return last_root;
    std::error_code ec;
    stdfs::path root = stdfs::absolute(env, ec).lexically_normal();
    if (ec || !HoldsMachine(root)) {
      return Failf("no simulated machine: {}={} holds no {}", kMachineEnv, env, kMachineFile);
    }
    // Normalizing "/m/" keeps the trailing slash, which shows as an empty filename. Taking the
    // parent gives "/m", so both spellings yield the same root.
    if (!root.has_filename()) root = root.parent_path();
    // Remembered only after success, so a failed value is checked again on the next call.
    last_env = env;
    last_root = root;
    return root;
  }
  // Worked out once per process, and a failure is kept as well.
  static const Result<stdfs::path> kFromExe = RootFromExecutable();
  return kFromExe;
}

Result<MachineInfo> Load(const stdfs::path& root) {
  std::ifstream in(root / kMachineFile, std::ios::binary);
  if (!in) return Failf("read machine {}: no {}", root.string(), kMachineFile);
  // With exceptions off, a syntax error comes back as a discarded value, tested next; type errors
  // still throw inside FromJson.
  json j = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) {
    return Failf("read machine {}: {} is not a JSON object", root.string(), kMachineFile);
  }
  try {
    auto info = FromJson(j);
    if (!info) return Fail(info.error().Wrap(fmt::format("read machine {}", root.string())));
    return info;
  } catch (const json::exception& e) {
    return Failf("read machine {}: {}: {}", root.string(), kMachineFile, e.what());
  }
}

// Writes a temporary file beside machine.json and renames it over the old one, so a reader sees
// either the old content or the new, not half of it.
Status Save(const stdfs::path& root, const MachineInfo& info) {
  json accounts = json::array();
  for (const auto& a : info.accounts) accounts.push_back(AccountToJson(a));
  json sessions = json::array();
  for (const auto& s : info.sessions) sessions.push_back(SessionToJson(s));
  json j = {{"computer_name", info.computer_name},
            {"os", {{"major", info.os_major}, {"minor", info.os_minor}, {"build", info.os_build}}},
            {"program_data", info.program_data},
            {"accounts", accounts},
            {"sessions", sessions},
            {"consent", info.consent}};
  std::string text = j.dump(2) + "\n";

  stdfs::path tmp = root / fmt::format("{}.tmp-{}", kMachineFile, ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Failf("write machine {}: cannot create {}", root.string(), tmp.filename().string());
  // A short write counts as a failure; there is no loop to write the rest.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The call stands left of "&& ok" so that it runs even after an earlier failure; for close, this
  // keeps the descriptor from leaking. The sync comes before the rename so that the new name
  // doesn't point at unwritten data.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), (root / kMachineFile).c_str()) != 0) {
    ::unlink(tmp.c_str());
    return Failf("write machine {}: cannot write {}", root.string(), kMachineFile);
  }
  return {};
}

}  // namespace platform::machine
