// The simulated machine's service store: registered services and the record
// of each service's current run.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/wintext/wintext.h"
#include "platform/win32_error.h"
#include "process/process_internal.h"
#include "service/service_internal.h"
#include "simcontrol/service.h"

namespace platform::service {
namespace internal {
namespace {

using nlohmann::ordered_json;
using wintext::EqualFold;
using process::internal::Win32;

// The list lives in one JSON file under the root; AddService takes a separate lock file beside it,
// while plain readers take none.
std::filesystem::path StorePath(const std::filesystem::path& root) { return root / "state" / "services.json"; }

// Replaces the whole list, so the caller must pass the old entries as well as the new one and hold
// the store lock from load to save.
Status SaveConfigs(const std::filesystem::path& root, const std::vector<ServiceConfig>& configs) {
  ordered_json j;
  j["services"] = ordered_json::array();
  for (const auto& config : configs) {
    j["services"].push_back({{"name", config.name}, {"image_path", config.image_path}, {"args", config.args}});
  }
  return process::internal::WriteFileAtomic(StorePath(root), j.dump(2) + "\n");
}

}  // namespace

// Folding the case gives one folder to all spellings of a name, in step with the EqualFold
// comparisons: "ZarvoVSSService" and "zarvovssservice" share one status.json.
std::filesystem::path ServiceDir(const std::filesystem::path& root, std::string_view name) {
  return root / "state" / "services" / wintext::FoldCase(name);
}

// ReadRun and WriteRun do not take this lock themselves, so a caller that must read and then write
// a run as one step has to hold it.
std::filesystem::path LockPath(const std::filesystem::path& root, std::string_view name) {
  return ServiceDir(root, name) / "lock";
}

Result<std::vector<ServiceConfig>> LoadConfigs(const std::filesystem::path& root) {
  std::vector<ServiceConfig> configs;
  auto text = process::internal::ReadWholeFile(StorePath(root));
  // A store file that cannot be read counts as an empty list, which lets the first AddService on a
  // new machine succeed.
  if (!text) return configs;
  auto j = ordered_json::parse(*text, nullptr, false);
  // Parsing without exceptions yields a discarded value on bad JSON. Returning an error here, not
  // an empty list, keeps AddService from saving over a damaged store.
  if (j.is_discarded() || !j.contains("services") || !j["services"].is_array()) {
    return errors::Failf("service store {}: malformed", StorePath(root).string());
  }
  for (const auto& s : j["services"]) {
    configs.push_back(ServiceConfig{s.value("name", ""), s.value("image_path", ""),
                                    s.value("args", std::vector<std::string>{})});
  }
  return configs;
}

Result<ServiceConfig> FindConfig(const std::filesystem::path& root, std::string_view name) {
  ZARVO_ASSIGN_OR_RETURN(auto configs, LoadConfigs(root));
  for (auto& config : configs) {
    if (EqualFold(config.name, name)) return std::move(config);
  }
  // An unknown name and an empty store end here alike, while a malformed store has already
  // returned its own error above.
  return errors::Fail(Win32(kErrorServiceDoesNotExist));
}

// Gives the record as last written, without asking whether the process still lives; ObservedRun
// adds that check. A missing or unparsable file yields a default Run, and a missing key yields the
// default beside it.
Run ReadRun(const std::filesystem::path& root, std::string_view name) {
  Run run;
  auto text = process::internal::ReadWholeFile(ServiceDir(root, name) / "status.json");
  if (!text) return run;
  auto j = ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return run;
  run.status.service_type = j.value("service_type", kServiceWin32OwnProcess);
  run.status.current_state = j.value("state", kServiceStopped);
  run.status.controls_accepted = j.value("controls_accepted", 0U);
  run.status.win32_exit_code = j.value("win32_exit_code", 0U);
  run.status.service_specific_exit_code = j.value("service_specific_exit_code", 0U);
  run.status.check_point = j.value("check_point", 0U);
  run.status.wait_hint = j.value("wait_hint", 0U);
  run.status.process_id = j.value("pid", 0U);
  // The default's type decides the type read, so it is 64 bits wide here; a plain 0U would cut
  // large tick counts and break the comparison in ObservedRun.
  run.start_ticks = j.value("start_ticks", std::uint64_t{0});
  run.args = j.value("args", std::vector<std::string>{});
  run.control = j.value("control", "");
  run.connected = j.value("connected", false);
  return run;
}

// The keys must match those in ReadRun, which silently falls back to defaults for a key it does
// not find.
Status WriteRun(const std::filesystem::path& root, std::string_view name, const Run& run) {
  ordered_json j;
  j["service_type"] = run.status.service_type;
  j["state"] = run.status.current_state;
  j["controls_accepted"] = run.status.controls_accepted;
  j["win32_exit_code"] = run.status.win32_exit_code;
  j["service_specific_exit_code"] = run.status.service_specific_exit_code;
  j["check_point"] = run.status.check_point;
  j["wait_hint"] = run.status.wait_hint;
  j["pid"] = run.status.process_id;
  j["start_ticks"] = run.start_ticks;
  j["args"] = run.args;
  j["control"] = run.control;
  j["connected"] = run.connected;
  return process::internal::WriteFileAtomic(ServiceDir(root, name) / "status.json", j.dump(2) + "\n");
}

// Corrects the stored run by what the host shows, in the returned copy; status.json stays as it
// was.
Run ObservedRun(const std::filesystem::path& root, std::string_view name) {
  Run run = ReadRun(root, name);
  if (run.status.current_state == kServiceStopped) {
    // The exit codes of a stopped run are kept for callers, but its process id no longer means
    // anything.
    run.status.process_id = 0;
    return run;
  }
  auto host = process::internal::ReadHostProcess(run.status.process_id);
  // A process id can be reused, so the start ticks must match too. If the record says pid 4321
  // with ticks 900 and the host's 4321 has ticks 1500, the service's process is gone. The process
  // must also belong to this machine's root.
  bool alive = run.status.process_id != 0 && host && host->start_ticks == run.start_ticks &&
               process::internal::OnMachine(*host, process::internal::CanonicalRoot(root));
  if (!alive) {
    run.status = ServiceStatus{};
    run.status.win32_exit_code = kErrorProcessAborted;
    // A control still waiting in the record has no process left to take it.
    run.control.clear();
  }
  return run;
}

}  // namespace internal

Status AddService(const std::filesystem::path& root, const ServiceConfig& config) {
  // The name becomes a folder name in ServiceDir, so path separators are refused.
  if (config.name.empty() || config.image_path.empty() || config.name.find_first_of("\\/") != std::string::npos) {
    return errors::Fail(process::internal::Win32(kErrorInvalidParameter, "service name or image"));
  }
  // Held until return, across load, duplicate check and save; otherwise two callers could both
  // pass the check, or one could overwrite the other's entry.
  process::internal::FileLock lock(root / "state" / "services.lock");
  ZARVO_ASSIGN_OR_RETURN(auto configs, internal::LoadConfigs(root));
  for (const auto& existing : configs) {
    if (wintext::EqualFold(existing.name, config.name)) {
      return errors::Fail(process::internal::Win32(kErrorServiceExists, config.name));
    }
  }
  configs.push_back(config);
  return internal::SaveConfigs(root, configs);
}

Result<std::vector<ServiceListing>> ListServices(const std::filesystem::path& root) {
  ZARVO_ASSIGN_OR_RETURN(auto configs, internal::LoadConfigs(root));
  std::vector<ServiceListing> listings;
  for (auto& config : configs) {
    // Must come before the next line, which moves the config and its name away.
    auto status = internal::ObservedRun(root, config.name).status;
    listings.push_back(ServiceListing{std::move(config), status});
  }
  return listings;
}

}  // namespace platform::service
