// Injected faults of the simulated Volume Shadow Copy service and the list of
// the machine's snapshots, for tests and tools.
#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/vss.h"
#include "vss_internal.h"

namespace platform::vss::control {

namespace stdfs = std::filesystem;
using errors::Fail;

namespace {

// Keeps injected faults as one JSON object under the machine's root and lists the machine's
// snapshots by number. SetFaults replaces the file whole, GetFaults parses it anew on each call,
// and Fault looks up one key through GetFaults. Nothing is cached, so a change takes effect at the
// next lookup, even in another process.
stdfs::path FaultFile(const stdfs::path& root) { return root / "state" / "vss-faults.json"; }

}  // namespace

errors::Status SetFaults(const stdfs::path& root, const Faults& faults) {
  std::error_code ec;
  // No faults is stored as no file. Removing a missing file is not an error, so clearing twice
  // succeeds.
  if (faults.empty()) {
    stdfs::remove(FaultFile(root), ec);
    if (ec) return Fail(errors::Errorf("remove {}: {}", FaultFile(root).string(), ec.message()));
    return {};
  }
  stdfs::create_directories(FaultFile(root).parent_path(), ec);
  stdfs::path tmp = FaultFile(root).string() + ".tmp";
  {
    // The block closes the stream before the rename, which then swaps in the complete file; a
    // reader never meets half-written JSON.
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
  if (!in) return Faults{};
  // With exceptions off, bad syntax yields a discarded value, which is not an object, so the next
  // check catches it too.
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
        // Base 0 lets the prefix decide: "0x80042301" gives 2147754753, positive in 64 bits, while
        // "010" is octal 8.
        v = std::stoll(text, &used, 0);
      } catch (const std::exception&) {
        used = 0;
      }
      // `used` counts the characters parsed: "12abc" stops at 2 of 5 and is refused, as is text
      // that made stoll throw.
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

errors::Result<std::map<int, std::string>> ListSnapshots(const stdfs::path& root) {
  auto list = sim::vss::ListSnapshots(root);
  if (!list) return Fail(list.error());
  std::map<int, std::string> out;
  for (const auto& s : *list) out[s.number] = s.DeviceObject();
  return out;
}

}  // namespace platform::vss::control

namespace platform::sim::vss {

std::optional<std::int64_t> Fault(const std::filesystem::path& root, std::string_view key) {
  auto faults = platform::vss::control::GetFaults(root);
  // A fault file that cannot be parsed counts here as no fault; GetFaults itself reports the
  // error.
  if (!faults) return std::nullopt;
  auto it = faults->find(std::string(key));
  if (it == faults->end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::sim::vss
