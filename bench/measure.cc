/*
 * Supplies a benchmark with its options, timings, memory readings and printed results. Commands
 * for the shell are built from text passed through ShellQuote and from lists written by
 * WriteLines, and RunTimed then runs and times them. Peak memory needs a fixed order: reset the
 * mark, run the step, then read the peak. Failures to parse, run or write come back as error
 * values, while an unreadable memory figure is 0.
 */
#include "measure.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "release-fixture/generate.h"

namespace bench {

errors::Status ParseFlags(int argc, char** argv, std::span<const Flag> flags) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    const Flag* flag = nullptr;
    for (const auto& f : flags) {
      if (f.name == name) flag = &f;
    }
    if (flag == nullptr) return errors::Failf("unknown option {}", name);
    if (i + 1 >= argc) return errors::Failf("{} needs a value", name);
    // Moves `i` onto the value, so the loop's own step goes to the next option. With "--files 20
    // --size 64K", `i` is read at 1 and 3. An option given twice keeps its last value, and values
    // stored before a failure stay stored.
    const std::string_view value = argv[++i];
    auto n = releasefixture::ParseSize(value);
    if (!n || *n < flag->min || *n > flag->max) return errors::Failf("{}: invalid value {}", name, value);
    *flag->value = *n;
  }
  return {};
}


double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted string cannot hold a quote, so this closes it, adds an escaped quote and
      // opens it again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

errors::Result<double> RunTimed(std::string_view what, const std::string& command) {
  const double start = Now();
  const int status = std::system(command.c_str());
  // Taken before the status is examined; the time includes starting the shell.
  const double took = Now() - start;
  if (status == -1) return errors::Failf("{}: cannot run /bin/sh", what);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A shell ended by a signal has no exit status and is reported as -1.
    return errors::Failf("{}: exit status {}", what, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return took;
}

errors::Status WriteLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << '\n';
  // Closing flushes the buffer, so a failed last write shows in the check below.
  out.close();
  if (!out) return errors::Failf("write {}", file.string());
  return {};
}

namespace {

// A "<key>:  <n> kB" line of /proc/self/status, in bytes; 0 when missing.
std::int64_t StatusBytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The colon test keeps a key from matching a longer one that begins with it.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    // strtoll skips the blanks and stops at the unit: "VmRSS:  2048 kB" gives 2097152.
    return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
  }
  return 0;
}

std::string Mib(std::int64_t bytes) {
  if (bytes <= 0) return "-";
  return fmt::format("{:.0f}", static_cast<double>(bytes) / (1 << 20));
}

}  // namespace

errors::Status ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The write reaches the kernel at the latest here, so a refusal is seen only after closing.
  clear.close();
  if (!clear) return errors::Failf("reset peak memory: cannot write /proc/self/clear_refs");
  return {};
}

std::int64_t PeakResident() { return StatusBytes("VmHWM"); }

std::int64_t Resident() { return StatusBytes("VmRSS"); }

namespace {

std::string Rate(std::int64_t bytes, double seconds) {
  if (seconds <= 0) return "-";
  // Counts 10^6 bytes to the MB, unlike the memory column, which uses 2^20.
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e6 / seconds);
}

}  // namespace

void PrintTable(const std::vector<Row>& rows) {
  fmt::print("{:<26} {:>8} {:>8} {:>9}   {:<38} {:>8} {:>8} {:>6}\n", "operation", "ours s", "MB/s", "peak MiB",
             "reference", "ref s", "MB/s", "ratio");
  for (const auto& r : rows) {
    const std::string ratio = r.ref > 0 ? fmt::format("{:.2f}", r.ours / r.ref) : "-";
    // The column widths must match those of the heading above.
    fmt::print("{:<26} {:>8.3f} {:>8} {:>9}   {:<38} {:>8.3f} {:>8} {:>6}\n", r.operation, r.ours,
               Rate(r.bytes, r.ours), Mib(r.peak), r.reference, r.ref, Rate(r.bytes, r.ref), ratio);
  }
}

void PrintAims(const std::vector<Aim>& aims) {
  for (const auto& a : aims) {
    const double ratio = a.ref > 0 ? a.ours / a.ref : 0;
    const std::string verdict =
        ratio <= a.max ? "met" : fmt::format("missed by {:.0f}%", (ratio / a.max - 1) * 100);
    fmt::print("  {:<62} {:>6.2f}  (aim <= {:.2f})  {}\n", a.what, ratio, a.max, verdict);
  }
}

}  // namespace bench
