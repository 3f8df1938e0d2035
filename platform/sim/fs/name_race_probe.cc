// A process that races others to make names on a simulated machine, for the
// tests of names that differ only in letter case.
//
//   name_race_probe GATE BASE ROUNDS FOLDER FILE TEXT
//
// Waits until the host file GATE exists (at most 30 s), then in every round n
// from 0 makes the folder BASE\<n>\FOLDER (BASE a Windows path) with its
// parents and appends the line TEXT to BASE\<n>\FOLDER\FILE. Exits with 1, the error on standard
// error, at the first failure.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/fs.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: name_race_probe GATE BASE ROUNDS FOLDER FILE TEXT\n");
    return 2;
  }
  const std::filesystem::path gate = argv[1];
  const std::string base = argv[2];
  const int rounds = std::stoi(argv[3]);
  const std::string folder = argv[4], file = argv[5], line = std::string(argv[6]) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while (!std::filesystem::exists(gate, ec)) {
    if (std::chrono::steady_clock::now() > deadline) return 2;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  namespace fs = platform::fs;
  for (int n = 0; n < rounds; ++n) {
    const std::string dir = base + "\\" + std::to_string(n) + "\\" + folder;
    auto made = fs::MkdirAll(dir);
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().Message().c_str());
      return 1;
    }
    auto out = fs::OpenFile(dir + "\\" + file, fs::kWrite | fs::kAppend | fs::kCreate);
    auto written = out ? out->Write(line) : errors::Status(errors::Fail(out.error()));
    if (written) written = out->Close();
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().Message().c_str());
      return 1;
    }
  }
  return 0;
}
