// The shadow-copy benchmark: runs the real ZarvoVSS on a scratch simulated
// machine and times, side by side, CopyFile of one large file through the
// service (a desktop client started on the machine, TLS, the caller check, a
// snapshot of the volume, the copy and the rename into place) against `cp` of
// the same file, and prints whether each aim is met. Not a test: it prints a
// table and exits 0 when every step worked.
//
//   vss_copy_bench [--size SIZE] [--runs N]
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "measure.h"
#include "base/errors/errors.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/process.h"
#include "platform/service.h"
#include "release-fixture/generate.h"
#include "simcontrol/machine.h"
#include "simcontrol/process.h"
#include "simcontrol/service.h"
#include "testing/scratch_machine.h"
#include "testing/wait_for.h"
#include "whitelabels/current.h"

namespace bench {
namespace {

namespace stdfs = std::filesystem;
namespace proc = platform::process;

constexpr const char* kVssExe = "C:\\Program Files\\Zarvo\\ZarvoVSS.exe";
constexpr const char* kClientExe = "C:\\Program Files\\Zarvo\\vss_client.exe";
constexpr const char* kVssServiceImage = "C:\\Windows\\System32\\vssvc.exe";
constexpr const char* kSourceFolder = "C:\\Users\\alice\\Documents\\bench";
constexpr const char* kDestination = "C:\\Users\\alice\\Desktop\\copy.bin";
constexpr const char* kResult = "C:\\Users\\alice\\result.txt";

constexpr std::int64_t kLarge = std::int64_t{1} << 30;
constexpr std::int64_t kSmall = std::int64_t{64} << 20;
// The copy procedure's fixed pauses (1 s after the snapshot, 0.5 s after the
// backup completes), which every copy holds.
constexpr double kPauses = 1.5;

struct Options {
  std::int64_t size = 0;  // 0: 1 GiB and 64 MiB
  std::int64_t runs = 1;
};

constexpr const char* kUsage =
    "usage: vss_copy_bench [--size SIZE] [--runs N]\n"
    "  --size SIZE   the one file copied (64K, 200M, 1G, ...); without it, 1 GiB and 64 MiB\n"
    "  --runs N      copies of each kind; the fastest counts (1)\n";

errors::Result<Options> ParseOptions(int argc, char** argv) {
  Options o;
  const Flag flags[] = {{"--size", 1, std::int64_t{1} << 40, &o.size}, {"--runs", 1, 1000, &o.runs}};
  if (auto parsed = ParseFlags(argc, argv, flags); !parsed) return std::unexpected(parsed.error());
  return o;
}

// The machine with the service, its stand-in "VSS" service and the client.
errors::Status Prepare(const testing_support::ScratchMachine& machine) {
  machine.InstallProgram(ZARVO_VSS_PROGRAM, kVssExe);
  machine.InstallProgram(ZARVO_VSS_CLIENT, kClientExe);
  machine.InstallProgram(ZARVO_FAKE_SERVICE, kVssServiceImage);
  std::error_code ec;
  stdfs::create_directories(machine.Host("C:\\Windows\\SystemTemp"), ec);
  stdfs::create_directories(machine.Host("C:\\Users\\alice\\Desktop"), ec);
  return platform::service::AddService(machine.Root(), {"VSS", kVssServiceImage, {}});
}

// Starts ZarvoVSS on a console as SYSTEM and waits for its discovery record.
errors::Result<proc::ProcessInformation> StartService(const testing_support::ScratchMachine& machine) {
  proc::ProcessIdentity system{platform::machine::kSystemSid, true, 0};
  auto started = proc::StartProcessAs(machine.Root(), system, kVssExe,
                                      proc::BuildCommandLine(std::vector<std::string>{kVssExe, "stdoutlog"}));
  if (!started) return errors::Fail(started.error().Wrap("start ZarvoVSS"));
  auto folder = servicediscovery::GetSystemwideServiceDiscovery(whitelabels::CurrentConfig());
  const auto discovery = servicediscovery::NewWithDatadir(folder.String());
  const auto published = [&] {
    auto found = discovery.Find("vss");
    return found && found->pid == static_cast<std::int64_t>(started->pid);
  };
  if (!testing_support::WaitFor(published, std::chrono::seconds(10))) {
    return errors::Failf("ZarvoVSS published no discovery record");
  }
  return std::move(*started);
}

// Runs the client on the machine as alice with `args`; returns its duration.
errors::Result<double> TimedCall(const testing_support::ScratchMachine& machine, const std::string& alice,
                                 std::vector<std::string> args) {
  args.insert(args.begin(), {kClientExe, kResult});
  proc::StartOptions options;
  options.wait = true;
  const double start = Now();
  auto ran = proc::StartProcessAs(machine.Root(), {alice, false, 1}, kClientExe, proc::BuildCommandLine(args), options);
  const double seconds = Now() - start;
  if (!ran) return errors::Fail(ran.error().Wrap("start vss_client"));
  const std::string result = machine.ReadFile(kResult);
  if (result != "ok") return errors::Failf("{}: {}", args[2], result);
  return seconds;
}

// The time a copy of `size` bytes may take: the pauses plus 0.1 s for a
// small file, plus 1.2 times `cp` of the same file and 0.2 s for a larger one.
double Budget(std::int64_t size, double cp) { return kPauses + (size <= kSmall ? 0.1 : 1.2 * cp + 0.2); }

std::string AimText(std::int64_t size, double cp) {
  if (size <= kSmall) return fmt::format("{:.1f} s + 0.1 s", kPauses);
  return fmt::format("{:.1f} s + 1.2 x cp {:.2f} s + 0.2 s", kPauses, cp);
}

// Each copy against its aim: "met", or by how much it is missed.
void PrintCopyAims(const std::vector<Row>& rows) {
  fmt::print("\naims:\n");
  for (const auto& row : rows) {
    const double budget = Budget(row.bytes, row.ref);
    const std::string verdict = row.ours <= budget ? std::string("met")
                                                   : fmt::format("missed by {:.2f} s ({:.0f}%)", row.ours - budget,
                                                                 (row.ours / budget - 1) * 100);
    fmt::print("  {:<34} {:>7.2f} s  (aim <= {} = {:.2f} s)  {}\n", row.operation, row.ours,
               AimText(row.bytes, row.ref), budget, verdict);
  }
}

std::string SizeText(std::int64_t size) {
  if (size % kLarge == 0) return fmt::format("{} GiB", size / kLarge);
  if (size % (1 << 20) == 0) return fmt::format("{} MiB", size >> 20);
  return fmt::format("{} bytes", size);
}

// Copies one file of `size` bytes `runs` times each way; the fastest counts.
errors::Result<Row> Measure(const testing_support::ScratchMachine& machine, const std::string& alice,
                            std::int64_t size, std::int64_t runs, double& ping) {
  fmt::print("generating {} bytes ...\n", size);
  const std::string folder = fmt::format("{}\\{}", kSourceFolder, size);
  ZARVO_ASSIGN_OR_RETURN(auto files,
                         releasefixture::GenerateFiles(machine.Host(folder), {.count = 1, .total_bytes = size}));
  const std::string source = folder + "\\" + files.front().filename().string();
  const stdfs::path host_source = files.front();
  const stdfs::path host_reference = machine.Host("C:\\Users\\alice\\Desktop\\cp.bin");
  Row row{fmt::format("CopyFile {} through ZarvoVSS", SizeText(size)), 1e9, "cp", 1e9, size};
  for (std::int64_t run = 0; run < runs; ++run) {
    ZARVO_ASSIGN_OR_RETURN(double pinged, TimedCall(machine, alice, {"ping"}));
    ping = std::min(ping, pinged);
    std::error_code ec;
    stdfs::remove(machine.Host(kDestination), ec);
    ZARVO_ASSIGN_OR_RETURN(double copied, TimedCall(machine, alice, {"copy", source, kDestination}));
    row.ours = std::min(row.ours, copied);
    if (stdfs::file_size(machine.Host(kDestination), ec) != static_cast<std::uintmax_t>(size)) {
      return errors::Failf("the copy through ZarvoVSS has the wrong size");
    }
    stdfs::remove(host_reference, ec);
    ZARVO_ASSIGN_OR_RETURN(double cp, RunTimed("cp", fmt::format("cp {} {}", ShellQuote(host_source.string()),
                                                                  ShellQuote(host_reference.string()))));
    row.ref = std::min(row.ref, cp);
  }
  std::error_code ec;
  stdfs::remove_all(machine.Host(folder), ec);
  stdfs::remove(host_reference, ec);
  stdfs::remove(machine.Host(kDestination), ec);
  return row;
}

errors::Status Run(const Options& options) {
  platform::machine::CreateOptions create;
  create.users = {"alice"};
  create.admins = {"alice"};
  create.logged_on = "alice";
  testing_support::ScratchMachine machine(create);
  ZARVO_ASSIGN_OR_RETURN(auto info, platform::machine::Load(machine.Root()));
  const std::string alice = info.FindAccountByName("alice")->sid;
  if (auto prepared = Prepare(machine); !prepared) return prepared;

  ZARVO_ASSIGN_OR_RETURN(auto service, StartService(machine));
  const std::vector<std::int64_t> sizes =
      options.size != 0 ? std::vector<std::int64_t>{options.size} : std::vector<std::int64_t>{kLarge, kSmall};
  double ping = 1e9;
  std::vector<Row> rows;
  errors::Status outcome;
  for (std::int64_t size : sizes) {
    auto row = Measure(machine, alice, size, options.runs, ping);
    if (!row) {
      outcome = errors::Fail(row.error());
      break;
    }
    rows.push_back(*row);
  }
  ::kill(static_cast<pid_t>(service.pid), SIGINT);
  (void)proc::WaitForSingleObject(service.process, 30000);
  if (!outcome) return outcome;

  fmt::print("\n");
  PrintTable(rows);
  PrintCopyAims(rows);
  fmt::print("\nfixed cost of one call (client start, discovery, TLS, Ping): {:.3f} s\n", ping);
  fmt::print("fastest of {} run(s); every copy holds the procedure's {:.1f} s of fixed pauses\n", options.runs,
             kPauses);
  std::array<double, 3> load{};
  if (::getloadavg(load.data(), 3) == 3) fmt::print("load average: {:.2f} {:.2f} {:.2f}\n", load[0], load[1], load[2]);
  return {};
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(bench::kUsage, stdout);
    return 0;
  }
  auto options = bench::ParseOptions(argc, argv);
  if (!options) {
    fmt::print(stderr, "vss_copy_bench: {}\n{}", options.error().Message(), bench::kUsage);
    return 2;
  }
  if (auto ran = bench::Run(*options); !ran) {
    fmt::print(stderr, "vss_copy_bench: {}\n", ran.error().Message());
    return 1;
  }
  return 0;
}
