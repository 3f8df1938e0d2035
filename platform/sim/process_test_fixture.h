// A scratch machine with two users for the process, service and security
// tests: alice (administrator, logged on at the console, session 1) and bob
// (standard user, not logged on). Stand-in programs are copied onto its drive;
// every process left on the machine is ended when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/machine.h"
#include "platform/process.h"
#include "testing/scratch_machine.h"

namespace platform::testing_fixture {

inline machine::CreateOptions TwoUsers() {
  machine::CreateOptions options;
  options.users = {"alice", "bob"};
  options.admins = {"alice"};
  options.logged_on = "alice";
  return options;
}

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() : machine_(TwoUsers()) {
    auto info = machine::Load(machine_.Root());
    if (!info) throw std::runtime_error(info.error().Message());
    alice_ = info->FindAccountByName("alice")->sid;
    bob_ = info->FindAccountByName("bob")->sid;
  }

  ~MachineTest() override { (void)process::TerminateMachineProcesses(machine_.Root()); }

  // Copies a host program to a Windows path of the machine.
  void Install(const std::filesystem::path& program, std::string_view windows_path) const {
    auto host = machine_.Host(windows_path);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(program, host, std::filesystem::copy_options::overwrite_existing);
  }

  // The JSON lines a stand-in program recorded next to its image.
  [[nodiscard]] std::vector<nlohmann::json> Calls(std::string_view windows_exe) const {
    std::vector<nlohmann::json> calls;
    auto host = machine_.Host(windows_exe);
    std::ifstream in(host.string() + ".calls.jsonl");
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }

  [[nodiscard]] std::vector<nlohmann::json> Launches() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(machine_.Root() / "state" / "launches.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  testing_support::ScratchMachine machine_;
  std::string alice_;
  std::string bob_;
};

}  // namespace platform::testing_fixture
