#include "measure.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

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
  const double took = Now() - start;
  if (status == -1) return errors::Failf("{}: cannot run /bin/sh", what);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return errors::Failf("{}: exit status {}", what, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return took;
}

errors::Status WriteLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << '\n';
  out.close();
  if (!out) return errors::Failf("write {}", file.string());
  return {};
}

namespace {

std::string Rate(std::int64_t bytes, double seconds) {
  if (seconds <= 0) return "-";
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e6 / seconds);
}

}  // namespace

void PrintTable(const std::vector<Row>& rows) {
  fmt::print("{:<26} {:>9} {:>9}   {:<30} {:>9} {:>9} {:>7}\n", "operation", "ours s", "MB/s", "reference", "ref s",
             "MB/s", "ratio");
  for (const auto& r : rows) {
    const std::string ratio = r.ref > 0 ? fmt::format("{:.2f}", r.ours / r.ref) : "-";
    fmt::print("{:<26} {:>9.3f} {:>9}   {:<30} {:>9.3f} {:>9} {:>7}\n", r.operation, r.ours, Rate(r.bytes, r.ours),
               r.reference, r.ref, Rate(r.bytes, r.ref), ratio);
  }
}

}  // namespace bench
