// Injected faults of the simulated Volume Shadow Copy service and the list of
// the machine's snapshots, for tests and tools.
#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "platform/vss.h"
#include "simcontrol/vss.h"
#include "vss/vss_internal.h"

namespace platform::vss::control {

namespace stdfs = std::filesystem;
using errors::Fail;

namespace {

stdfs::path FaultFile(const stdfs::path& root) { return root / "state" / "vss-faults.json"; }

// A method is held for as long as this file exists; its content does not matter.
stdfs::path HoldFile(const stdfs::path& root, std::string_view method) {
  return root / "state" / "vss-holds" / std::string(method);
}
// The sign in the other direction: WaitWhileHeld creates it when a call arrives, and
// WaitForHeldCall polls for it.
stdfs::path ArrivalFile(const stdfs::path& root, std::string_view method) {
  return root / "state" / "vss-holds" / (std::string(method) + ".arrived");
}

}  // namespace

// Replaces the whole set of faults rather than merging. An empty set removes the file, and
// removing one that does not exist is no error.
errors::Status SetFaults(const stdfs::path& root, const Faults& faults) {
  std::error_code ec;
  if (faults.empty()) {
    stdfs::remove(FaultFile(root), ec);
    if (ec) return Fail(errors::Errorf("remove {}: {}", FaultFile(root).string(), ec.message()));
    return {};
  }
  stdfs::create_directories(FaultFile(root).parent_path(), ec);
  // Written beside the target and then renamed over it, so that a reader sees either the old
  // faults or the new ones, not half a file. The inner block closes the stream before the rename.
  stdfs::path tmp = FaultFile(root).string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << nlohmann::json(faults).dump();
    if (!out.flush()) return Fail(errors::Errorf("write {}", tmp.string()));
  }
  stdfs::rename(tmp, FaultFile(root), ec);
  if (ec) return Fail(errors::Errorf("write {}: {}", FaultFile(root).string(), ec.message()));
  return {};
}

errors::Result<Faults> GetFaults(const stdfs::path& root) {
  std::ifstream in(FaultFile(root));
  // A file that cannot be opened means no faults, the normal state of a machine without any.
  if (!in) return Faults{};
  // Parsing without exceptions gives a discarded value on bad JSON, which then fails the object
  // check below.
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return Fail(errors::Errorf("{}: not a JSON object", FaultFile(root).string()));
  Faults out;
  for (const auto& [key, value] : j.items()) {
    if (value.is_number_integer()) {
      out[key] = value.get<std::int64_t>();
    } else if (value.is_string()) {  // "0x80042301"
      std::string text = value.get<std::string>();
      std::size_t used = 0;
      long long v = 0;
      try {
        // Base 0 takes the base from the prefix: "0x80042301" gives 2147754753, "10" gives ten and
        // "010" eight.
        v = std::stoll(text, &used, 0);
      } catch (const std::exception&) {
        used = 0;
      }
      // The whole text must be a number: "12x" stops at used = 2 of 3 characters and is refused.
      // Empty or out-of-range text throws above and arrives here with used = 0.
      if (used == 0 || used != text.size()) {
        return Fail(errors::Errorf("{}: {}: not a number", FaultFile(root).string(), key));
      }
      out[key] = static_cast<std::int64_t>(v);
    } else {
      return Fail(errors::Errorf("{}: {}: not a number", FaultFile(root).string(), key));
    }
  }
  return out;
}

errors::Status HoldCalls(const stdfs::path& root, std::string_view method) {
  std::error_code ec;
  stdfs::create_directories(HoldFile(root, method).parent_path(), ec);
  // The old arrival mark goes before the hold is made. Left in place it would satisfy
  // WaitForHeldCall at once; removed later, it could be the mark of a call that has just arrived.
  stdfs::remove(ArrivalFile(root, method), ec);
  std::ofstream hold(HoldFile(root, method), std::ios::trunc);
  if (!hold) return Fail(errors::Errorf("write {}", HoldFile(root, method).string()));
  return {};
}

// The arrival mark stays behind until the next HoldCalls for the method clears it.
errors::Status ReleaseCalls(const stdfs::path& root, std::string_view method) {
  std::error_code ec;
  stdfs::remove(HoldFile(root, method), ec);
  if (ec) return Fail(errors::Errorf("remove {}: {}", HoldFile(root, method).string(), ec.message()));
  return {};
}

bool WaitForHeldCall(const stdfs::path& root, std::string_view method, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  // The mark is looked for before the deadline is checked, so a limit of 0 still looks once.
  while (!stdfs::exists(ArrivalFile(root, method), ec)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

errors::Result<std::map<int, std::string>> ListSnapshots(const stdfs::path& root) {
  auto list = sim::vss::ListSnapshots(root);
  if (!list) return Fail(list.error());
  std::map<int, std::string> out;
  for (const auto& s : *list) out[s.number] = s.DeviceObject();
  return out;
}

}  // namespace platform::vss::control

namespace platform::sim::vss {

void WaitWhileHeld(const std::filesystem::path& root, std::string_view method) {
  using namespace std::chrono_literals;
  std::error_code ec;
  const auto hold = platform::vss::control::HoldFile(root, method);
  if (!std::filesystem::exists(hold, ec)) return;
  // The temporary stream creates the mark and closes it within this statement, so the mark is
  // there before the wait begins.
  std::ofstream(platform::vss::control::ArrivalFile(root, method), std::ios::trunc);
  const auto deadline = std::chrono::steady_clock::now() + 10min;
  while (std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
}

// The file is read anew on each call, so changed faults apply from the next call on. A stored 0 is
// still a fault: Injected returns it, and the method ends with that status without doing its work.
std::optional<std::int64_t> Fault(const std::filesystem::path& root, std::string_view key) {
  auto faults = platform::vss::control::GetFaults(root);
  if (!faults) return std::nullopt;
  auto it = faults->find(std::string(key));
  if (it == faults->end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::sim::vss
