// The update engine benchmark: serves a generated build from the stand-in
// release server on 127.0.0.1 and times, side by side, our download, verify
// and apply against curl, openssl and cp over the same files; then publishes a
// second version with some files changed and compares the bytes the client
// fetched with the bytes that changed. Not a test: it prints a table and exits
// 0 when every step worked.
//
//   update_bench [--files N] [--size SIZE] [--folders N] [--changed PERCENT]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fakes/release_server/release_server.h"
#include "measure.h"
#include "base/errors/errors.h"
#include "pkg/logger/logger.h"
#include "pkg/network/httputil/client.h"
#include "pkg/path/files/files.h"
#include "pkg/path/localpath/localpath.h"
#include "release-fixture/generate.h"
#include "release-fixture/publish.h"
#include "simcontrol/machine.h"
#include "tavrilon/core/buildrepr.h"
#include "testing/scratch_machine.h"
#include "update/windows/zarvoupdate/client/client.h"
#include "update/windows/zarvoupdate/updateplan/updateplan.h"
#include "whitelabels/current.h"

namespace bench {
namespace {

namespace stdfs = std::filesystem;
namespace core = tavrilon::core;

constexpr const char* kKey = "kestrune";
constexpr const char* kChannel = "release";
constexpr const char* kData = "C:\\Program Files\\Zarvo\\Data";

struct Options {
  std::int64_t files = 200;
  std::int64_t size = std::int64_t{1} << 30;
  std::int64_t folders = 4;
  std::int64_t changed_percent = 10;
};

constexpr const char* kUsage =
    "usage: update_bench [--files N] [--size SIZE] [--folders N] [--changed PERCENT]\n"
    "  --files N          files in the build (200)\n"
    "  --size SIZE        all files together: 1048576, 64K, 200M, 1G (1G)\n"
    "  --folders N        folders the files are spread over (4)\n"
    "  --changed PERCENT  files changed in the second version (10)\n";

errors::Result<Options> ParseOptions(int argc, char** argv) {
  Options o;
  const Flag flags[] = {{"--files", 1, 100000, &o.files},
                        {"--size", 0, std::int64_t{1} << 40, &o.size},
                        {"--folders", 1, 1000, &o.folders},
                        {"--changed", 0, 100, &o.changed_percent}};
  if (auto parsed = ParseFlags(argc, argv, flags); !parsed) return std::unexpected(parsed.error());
  return o;
}

// DownloadBuild wants a progress receiver; the benchmark times the whole call.
class NoProgress final : public client::Progress {
 public:
  void OnProgress(std::int64_t) override {}
  void SetMax(std::int64_t) override {}
};

// The host file of a build entry below the host folder `root`.
stdfs::path HostFile(const stdfs::path& root, const core::FileRepr& f) {
  std::string folder = f.path;
  std::replace(folder.begin(), folder.end(), '\\', '/');
  while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
  return root / folder / f.file_name;
}

std::int64_t TotalBytes(const core::BuildRepr& build) {
  std::int64_t n = 0;
  for (const auto& f : *build.files) n += f.size;
  return n;
}

// Every regular file's size below `folder` added up.
std::int64_t BytesBelow(const stdfs::path& folder) {
  std::int64_t n = 0;
  for (const auto& e : stdfs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) n += static_cast<std::int64_t>(e.file_size());
  }
  return n;
}

class Bench {
 public:
  explicit Bench(Options o) : o_(o) {}

  errors::Status Run() {
    // The updater's downloads and applies run as SYSTEM, which alone may
    // write below Program Files.
    machine_.RunAs(platform::machine::kSystemSid, true);
    load_at_start_ = LoadAverage();
    if (auto s = PrepareV1(); !s) return s;
    if (auto s = StartServer(); !s) return s;
    base_resident_ = Resident();
    if (auto s = Download(); !s) return s;
    if (auto s = Verify(); !s) return s;
    if (auto s = Apply(); !s) return s;
    if (auto s = SecondVersion(); !s) return s;
    Print();
    return {};
  }

 private:
  stdfs::path Host() const { return machine_.Root() / "bench"; }
  localpath::LPath VersionFolder(const core::BuildRepr& b) const { return data_.Join(b.version.String()); }
  stdfs::path VersionHost(const core::BuildRepr& b) const {
    return machine_.Host(std::string(kData) + "\\" + b.version.String());
  }

  errors::Status PrepareV1() {
    fmt::print("generating {} files, {} bytes in {} folders...\n", o_.files, o_.size, o_.folders);
    std::fflush(stdout);
    auto made = releasefixture::GenerateFiles(Host() / "v1", {.count = o_.files, .total_bytes = o_.size,
                                                              .folders = o_.folders, .seed = 1});
    if (!made) return std::unexpected(made.error());
    // Every application build holds the desktop application in its root.
    std::ofstream(Host() / "v1" / whitelabels::CurrentConfig().WindowsExecutableName(), std::ios::binary) << "app";
    auto published = releasefixture::PublishBuild(Host() / "tree", Host() / "v1", {kKey, kChannel, {1, 0, 0, 0}, ""});
    if (!published) return std::unexpected(published.error());
    return {};
  }

  errors::Status StartServer() {
    auto server = fakes::ReleaseServer::Start({.tree = Host() / "tree", .prefix = "/desktop"});
    if (!server) return std::unexpected(server.error());
    server_ = std::move(*server);
    auto http = httputil::NewHttpClient({.connect_timeout = std::chrono::seconds(5), .low_speed_bytes = 1024,
                                         .low_speed_time = std::chrono::seconds(30)});
    // Failure events go to a closed port: the benchmark fails on any error anyway.
    remotestats::BuildValues values{"1.0.0.0", "bench", "ZarvoUpdate.exe", "http://127.0.0.1:1"};
    client_.emplace(client::TavrilonClient::New(
        server_->BaseUrl(), http, remotestats::Stats::New(values, http, std::chrono::milliseconds(300)), "bench",
        whitelabels::CurrentConfig().WindowsExecutableName()));
    return {};
  }

  errors::Result<core::BuildRepr> Metadata() const {
    core::Channel channel;
    channel.whitelabel.name = kKey;
    channel.name = kChannel;
    return client_->GetApplicationMetadata(channel);
  }

  // The curl command that fetches the build's files into `out` (made empty)
  // one after the other (one connection) or six at a time.
  errors::Result<std::string> CurlCommand(const core::BuildRepr& build, bool parallel, const stdfs::path& out) const {
    stdfs::remove_all(out);
    stdfs::create_directories(out);
    std::vector<std::string> config;
    int i = 0;
    for (const auto& f : *build.files) {
      config.push_back(fmt::format("url = \"{}\"", server_->Url("/download/data/" + f.sha256)));
      config.push_back(fmt::format("output = \"{}\"", (out / fmt::format("{:05}", i++)).string()));
    }
    if (auto s = WriteLines(Host() / "curl.cfg", config); !s) return std::unexpected(s.error());
    return fmt::format("curl -sS --no-progress-meter --fail {} -K {}", parallel ? "--parallel --parallel-max 6" : "",
                       ShellQuote((Host() / "curl.cfg").string()));
  }

  // curl fetching the build's files (see CurlCommand), then, when asked,
  // flushing each file to the disk as our client does before renaming it
  // into place; returns the seconds.
  errors::Result<double> Curl(const core::BuildRepr& build, bool parallel, bool sync = false) const {
    if (build.files->empty()) return 0.0;  // curl refuses a run without URLs
    const stdfs::path out = Host() / "curl";
    auto cmd = CurlCommand(build, parallel, out);
    if (!cmd) return std::unexpected(cmd.error());
    auto took = RunTimed("curl", sync ? *cmd + " && " + SyncEach(out) : *cmd);
    if (!took) return took;
    if (const auto got = BytesBelow(out); got != TotalBytes(build)) {
      return errors::Failf("curl: fetched {} bytes, expected {}", got, TotalBytes(build));
    }
    stdfs::remove_all(out);
    return took;
  }

  // What the second version's download amounts to when done by hand: curl of
  // the changed files six at a time, a copy (cp) of the unchanged ones from
  // the older build's folder, and every file flushed to the disk as our
  // client does; returns the seconds.
  errors::Result<double> CurlChangedCopyUnchanged(const core::BuildRepr& changed,
                                                  const std::vector<core::FileRepr>& unchanged) const {
    const stdfs::path out = Host() / "by-hand";
    auto cmd = CurlCommand(changed, true, out / "fetched");
    if (!cmd) return std::unexpected(cmd.error());
    std::vector<std::string> list;
    for (const auto& f : unchanged) {
      list.push_back(stdfs::relative(HostFile(VersionHost(v1_), f), VersionHost(v1_)).string());
    }
    if (auto s = WriteLines(Host() / "unchanged.txt", list); !s) return std::unexpected(s.error());
    stdfs::create_directories(out / "copied");
    const std::string copy = fmt::format("(cd {} && xargs -r -d '\\n' -a {} cp --parents -t {})",
                                         ShellQuote(VersionHost(v1_).string()),
                                         ShellQuote((Host() / "unchanged.txt").string()),
                                         ShellQuote((out / "copied").string()));
    const std::string fetch = changed.files->empty() ? std::string("true") : *cmd;
    auto took = RunTimed("curl + cp", fetch + " && " + copy + " && " + SyncEach(out));
    if (!took) return took;
    std::int64_t want = TotalBytes(changed);
    for (const auto& f : unchanged) want += f.size;
    if (const auto got = BytesBelow(out); got != want) {
      return errors::Failf("curl + cp: {} bytes, expected {}", got, want);
    }
    stdfs::remove_all(out);
    return took;
  }

  // "cp -r" of the build's folder into a fresh one, then, when asked, each
  // file flushed to the disk as the update plan does; returns the seconds.
  errors::Result<double> CopyAll(const core::BuildRepr& build, bool sync) const {
    const stdfs::path out = Host() / "cp";
    stdfs::remove_all(out);
    const std::string cmd =
        fmt::format("cp -r {} {}", ShellQuote(VersionHost(build).string()), ShellQuote(out.string()));
    auto took = RunTimed("cp", sync ? cmd + " && " + SyncEach(out) : cmd);
    stdfs::remove_all(out);
    return took;
  }

  // Runs one of our steps with the peak resident memory reset before it;
  // returns the seconds and sets `peak` (0 when it cannot be measured).
  template <class Step>
  static double Timed(Step&& step, std::int64_t& peak) {
    const bool reset = ResetPeakResident().has_value();
    const double start = Now();
    step();
    const double took = Now() - start;
    peak = reset ? PeakResident() : 0;
    return took;
  }

  // The shell command that flushes every file below `folder` (fsync each).
  static std::string SyncEach(const stdfs::path& folder) {
    return fmt::format("find {} -type f -exec sync {{}} +", ShellQuote(folder.string()));
  }

  errors::Status Download() {
    auto build = Metadata();
    if (!build) return std::unexpected(build.error().Wrap("metadata"));
    v1_ = *build;
    bytes_ = TotalBytes(v1_);
    NoProgress progress;
    std::optional<client::TavrilonClient::Downloaded> got;
    std::int64_t peak = 0;
    const double ours = Timed([&] { got = client_->DownloadBuild(v1_, data_, progress); }, peak);
    if (!got->err) return std::unexpected(got->err.error().Wrap("DownloadBuild"));
    auto seq = Curl(v1_, false);
    if (!seq) return std::unexpected(seq.error());
    auto par = Curl(v1_, true);
    if (!par) return std::unexpected(par.error());
    auto synced = Curl(v1_, true, true);
    if (!synced) return std::unexpected(synced.error());
    rows_.push_back({"download (6 workers)", ours, "curl, sequential", *seq, bytes_, peak});
    rows_.push_back({"download (6 workers)", ours, "curl --parallel-max 6", *par, bytes_, peak});
    rows_.push_back({"download (6 workers)", ours, "curl --parallel-max 6 + fsync", *synced, bytes_, peak});
    return {};
  }

  errors::Status Verify() {
    std::optional<client::Verification> v;
    std::int64_t peak = 0;
    const double ours = Timed([&] { v = client_->VerifyApplication(v1_, VersionFolder(v1_)); }, peak);
    if (!v->err) return std::unexpected(v->err.error().Wrap("VerifyApplication"));
    if (!v->missing.empty() || !v->corrupt.empty()) {
      return errors::Failf("VerifyApplication: files missing or corrupt");
    }
    std::vector<std::string> list;
    for (const auto& f : *v1_.files) list.push_back(HostFile(VersionHost(v1_), f).string());
    if (auto s = WriteLines(Host() / "files.txt", list); !s) return s;
    auto ref = RunTimed("openssl", fmt::format("xargs -d '\\n' -a {} openssl dgst -sha256 >/dev/null",
                                               ShellQuote((Host() / "files.txt").string())));
    if (!ref) return std::unexpected(ref.error());
    rows_.push_back({"verify", ours, "openssl dgst -sha256 (one stream)", *ref, bytes_, peak});
    aims_.push_back({"verify / one openssl dgst -sha256 stream", ours, *ref, 0.5});
    return {};
  }

  errors::Status Apply() {
    errors::Status applied;
    std::int64_t peak = 0;
    const double ours = Timed(
        [&] { applied = updateplan::UpdateCurrent(v1_, data_.Join("Current"), whitelabels::CurrentConfig()); },
        peak);
    if (!applied) return std::unexpected(applied.error().Wrap("UpdateCurrent"));
    auto ref = CopyAll(v1_, false);
    if (!ref) return std::unexpected(ref.error());
    auto synced = CopyAll(v1_, true);
    if (!synced) return std::unexpected(synced.error());
    rows_.push_back({"apply into empty Current", ours, "cp -r", *ref, bytes_, peak});
    rows_.push_back({"apply into empty Current", ours, "cp -r + fsync", *synced, bytes_, peak});
    aims_.push_back({"apply into empty Current / cp -r + fsync", ours, *synced, 1.0});
    return {};
  }

  // Version 2: the files of version 1 (hard links), every n-th of them
  // replaced by new content of the same size.
  errors::Status PrepareV2() {
    const stdfs::path v2 = Host() / "v2";
    stdfs::remove_all(v2);
    stdfs::copy(Host() / "v1", v2, stdfs::copy_options::recursive | stdfs::copy_options::create_hard_links);
    const std::int64_t changed = (o_.files * o_.changed_percent + 99) / 100;  // at least one when asked
    for (std::int64_t k = 0; k < changed; ++k) {
      const auto& f = (*v1_.files)[static_cast<std::size_t>(k * o_.files / changed)];
      const stdfs::path scratch = Host() / "new";
      stdfs::remove_all(scratch);
      auto made = releasefixture::GenerateFiles(
          scratch, {.count = 1, .total_bytes = f.size, .seed = 1000 + static_cast<std::uint64_t>(k)});
      if (!made) return std::unexpected(made.error());
      stdfs::rename(made->front(), HostFile(v2, f));  // breaks the link: version 1 keeps its content
    }
    stdfs::remove_all(Host() / "new");
    auto published = releasefixture::PublishBuild(Host() / "tree", v2, {kKey, kChannel, {1, 1, 0, 0}, ""});
    if (!published) return std::unexpected(published.error());
    return {};
  }

  errors::Status SecondVersion() {
    if (auto s = PrepareV2(); !s) return s;
    // The updater keeps each downloaded build's manifest beside its folder;
    // that is where the client finds files to copy instead of fetching them.
    if (auto s = files::WriteFile(data_.Join(v1_.version.String() + ".json"), v1_.Save()); !s) return s;
    auto v2 = Metadata();
    if (!v2) return std::unexpected(v2.error().Wrap("metadata"));
    std::set<std::string> old;
    for (const auto& f : *v1_.files) old.insert(f.sha256);
    std::map<std::string, std::int64_t> sizes;
    core::BuildRepr only_changed = *v2;  // what curl fetches for comparison
    only_changed.files.emplace();
    std::vector<core::FileRepr> unchanged;  // what is copied for comparison
    for (const auto& f : *v2->files) {
      sizes[f.sha256] = f.size;
      if (old.contains(f.sha256)) {
        unchanged.push_back(f);
        continue;
      }
      changed_ += f.size;
      only_changed.files->push_back(f);
    }
    auto before = server_->Requests();
    if (!before) return std::unexpected(before.error());

    NoProgress progress;
    std::optional<client::TavrilonClient::Downloaded> got;
    std::int64_t download_peak = 0;
    const double download = Timed([&] { got = client_->DownloadBuild(*v2, data_, progress); }, download_peak);
    if (!got->err) return std::unexpected(got->err.error().Wrap("DownloadBuild v2"));
    auto after = server_->Requests();
    if (!after) return std::unexpected(after.error());
    for (std::size_t i = before->size(); i < after->size(); ++i) {
      const std::string& path = (*after)[i].path;
      const auto at = path.rfind("/download/data/");
      if (at == std::string::npos) continue;
      ++requests_;
      fetched_ += sizes[path.substr(at + std::strlen("/download/data/"))];
    }

    auto curl = Curl(only_changed, true);
    if (!curl) return std::unexpected(curl.error());
    auto by_hand = CurlChangedCopyUnchanged(only_changed, unchanged);
    if (!by_hand) return std::unexpected(by_hand.error());

    errors::Status applied;
    std::int64_t apply_peak = 0;
    const double apply = Timed(
        [&] { applied = updateplan::UpdateCurrent(*v2, data_.Join("Current"), whitelabels::CurrentConfig()); },
        apply_peak);
    if (!applied) return std::unexpected(applied.error().Wrap("UpdateCurrent v2"));
    auto ref = CopyAll(*v2, true);
    if (!ref) return std::unexpected(ref.error());
    rows_.push_back({"download v2", download, "curl -Z 6, changed files only", *curl, changed_, download_peak});
    rows_.push_back({"download v2", download, "curl changed + cp unchanged + fsync", *by_hand, TotalBytes(*v2),
                     download_peak});
    rows_.push_back({"apply v2 onto Current", apply, "cp -r + fsync (whole build)", *ref, TotalBytes(*v2),
                     apply_peak});
    aims_.push_back({"download v2 / curl changed + cp unchanged + fsync", download, *by_hand, 1.2});
    return {};
  }

  static std::string LoadAverage() {
    std::string one, five, fifteen;
    std::ifstream("/proc/loadavg") >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
  }

  void Print() const {
    fmt::print("\nupdate engine benchmark: {} files, {} bytes, loopback server; files in the page cache; "
               "load average {} at the start, {} at the end; {} processors\n",
               o_.files, bytes_, load_at_start_, LoadAverage(), std::thread::hardware_concurrency());
    fmt::print("peak MiB: the highest resident memory of the benchmark process during our step "
               "({} MiB resident before the first step)\n\n",
               base_resident_ >> 20);
    PrintTable(rows_);
    fmt::print("\nsecond version, {}% of the files changed:\n", o_.changed_percent);
    fmt::print("  bytes fetched  {:>14}  ({} file requests, counted at the server)\n", fetched_, requests_);
    fmt::print("  bytes changed  {:>14}\n", changed_);
    fmt::print("  fetched/changed {:>13}\n",
               changed_ > 0 ? fmt::format("{:.3f}", static_cast<double>(fetched_) / static_cast<double>(changed_))
                            : std::string("-"));
    fmt::print("\naims (ours / reference):\n");
    PrintAims(aims_);
    fmt::print("  bytes fetched equal to bytes changed: {}\n", fetched_ == changed_ ? "met" : "missed");
  }

  Options o_;
  testing_support::ScratchMachine machine_;
  const localpath::LPath data_ = localpath::NewFromAbsolute(kData);
  std::unique_ptr<fakes::ReleaseServer> server_;
  std::optional<client::TavrilonClient> client_;
  core::BuildRepr v1_;
  std::int64_t bytes_ = 0;
  std::int64_t changed_ = 0;
  std::int64_t fetched_ = 0;
  int requests_ = 0;
  std::vector<Row> rows_;
  std::vector<Aim> aims_;
  std::string load_at_start_;
  std::int64_t base_resident_ = 0;
};

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  (void)whitelabels::CurrentConfig();
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(bench::kUsage, stdout);
    return 0;
  }
  auto options = bench::ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "update_bench: %s\n%s", options.error().Message().c_str(), bench::kUsage);
    return 2;
  }
  // The client logs a line per file; only the table matters here.
  logger::SetSink([](std::string_view) {});
  bench::Bench bench(*options);
  if (auto done = bench.Run(); !done) {
    std::fprintf(stderr, "update_bench: %s\n", done.error().Message().c_str());
    return 1;
  }
  return 0;
}
